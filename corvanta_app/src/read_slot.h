#pragma once
// ReadSlot: one slot of the store's reader (RecordReader) for one part of a
// screen (a list page's body, its windows, a picker's choices). ask() posts
// a read that runs off the GUI thread, inside one read transaction over
// the reader's own Records; its answer comes back here, queued to the GUI
// thread, and is taken only when no newer ask (and no cancel) came after
// it: a newer ask replaces the older read, which is stopped or dropped and
// never shown over the newer one.
//
// A read must not touch the screen's objects, nor pointers into the GUI
// thread's model: it gets what it needs by value and reads everything else
// through the RecordReads it is given, which cannot write. `take` and
// `failed` run on the GUI thread and may delete the slot's owner.
//
// Threading: the GUI thread; reads run on the reader's thread. The slot
// shares the store's reader, so it may outlive the store (its reads then
// never run); destroying the slot cancels its read and waits until nothing
// of it runs any more (a running read stops at its next progress check),
// so no answer outlives it.

#include <QtCore/QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "corvanta_core/records/record_reader.h"
#include "corvanta_core/records/record_reads.h"
#include "corvanta_core/store/app_store.h"

namespace corvanta::detail {

// For a read made of parts that fail on their own (a card, a count, one
// entity's matches): runs `part` and answers its failure's text, or none
// when it succeeded. An interruption (the read was replaced) is no failure
// of the part: it passes on and stops the whole read.
std::optional<std::string> failureOf(const std::function<void()>& part);

class ReadSlot final : public QObject {
 public:
  using Failed = std::function<void(const std::string& message)>;

  // `store` must not be disposed yet.
  explicit ReadSlot(AppStore& store, QObject* parent = nullptr);
  ~ReadSlot() override;
  ReadSlot(const ReadSlot&) = delete;
  ReadSlot& operator=(const ReadSlot&) = delete;

  // Posts the read, replacing the slot's earlier one; `take` gets its
  // answer on the GUI thread. A read that fails hands its message to
  // `failed` (may be empty: the failure is logged) instead.
  template <typename T>
  void ask(std::function<T(RecordReads)> read, std::function<void(T)> take, Failed failed = {});
  // As ask, for work read ahead of need: the read runs in the reader's
  // background, yielding to every read asked for (RecordReader::postBackground).
  template <typename T>
  void askBackground(std::function<T(RecordReads)> read, std::function<void(T)> take,
                     Failed failed = {});
  // As ask, for an answer that grows as the read goes on (one entity's
  // matches after another): `read` hands what it has so far to its second
  // argument, which `take` gets on the GUI thread with `complete` false,
  // and `take` gets the read's own answer last, with `complete` true.
  template <typename T>
  using Part = std::function<void(T)>;
  template <typename T>
  void askInParts(std::function<T(RecordReads, const Part<T>&)> read,
                  std::function<void(T, bool complete)> take, Failed failed = {});
  // Drops the waiting read; nothing of it arrives afterwards.
  void cancel();
  // Whether an ask's answer has not arrived yet.
  bool waiting() const { return _waiting; }
  // Answers taken and failures reported since the slot was made.
  std::int64_t answers() const { return _answers; }

 private:
  // The ask's number, for telling its answer from a newer ask's.
  std::uint64_t begin();
  void post(RecordReader::Read read, std::uint64_t asked, Failed failed, bool background);
  // The read as the reader runs it: its answer handed over to `take`.
  template <typename T>
  RecordReader::Read handing(std::uint64_t asked, std::function<T(RecordReads)> read,
                             std::function<void(T)> take);
  // On the reader's thread: queues `arrive` to the GUI thread, where it
  // runs only when the ask numbered `asked` is still the newest. A part
  // leaves the ask waiting for the rest.
  void handOver(std::uint64_t asked, std::function<void()> arrive, bool part = false);

  std::shared_ptr<RecordReader> _reader;
  RecordReader::Slot _slot;
  std::uint64_t _asked = 0;
  bool _waiting = false;
  std::int64_t _answers = 0;
};

template <typename T>
RecordReader::Read ReadSlot::handing(std::uint64_t asked, std::function<T(RecordReads)> read,
                                     std::function<void(T)> take) {
  return [this, asked, read = std::move(read),
          take = std::move(take)](RecordReads records) -> RecordReader::HandOver {
    auto answer = std::make_shared<T>(read(records));
    return [this, asked, answer, take] {
      handOver(asked, [answer, take] { take(std::move(*answer)); });
    };
  };
}

template <typename T>
void ReadSlot::ask(std::function<T(RecordReads)> read, std::function<void(T)> take, Failed failed) {
  const std::uint64_t asked = begin();
  post(handing(asked, std::move(read), std::move(take)), asked, std::move(failed), false);
}

template <typename T>
void ReadSlot::askBackground(std::function<T(RecordReads)> read, std::function<void(T)> take,
                             Failed failed) {
  const std::uint64_t asked = begin();
  post(handing(asked, std::move(read), std::move(take)), asked, std::move(failed), true);
}

template <typename T>
void ReadSlot::askInParts(std::function<T(RecordReads, const Part<T>&)> read,
                          std::function<void(T, bool complete)> take, Failed failed) {
  const std::uint64_t asked = begin();
  std::function<T(RecordReads)> whole = [this, asked, read = std::move(read),
                                         take](RecordReads records) {
    const Part<T> part = [this, asked, take](T sofar) {
      auto answer = std::make_shared<T>(std::move(sofar));
      handOver(
          asked, [answer, take] { take(std::move(*answer), false); }, true);
    };
    return read(records, part);
  };
  std::function<void(T)> last = [take = std::move(take)](T answer) {
    take(std::move(answer), true);
  };
  post(handing(asked, std::move(whole), std::move(last)), asked, std::move(failed), false);
}

}  // namespace corvanta::detail
