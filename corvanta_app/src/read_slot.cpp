#include "read_slot.h"

#include <QtCore/QMetaObject>

#include "base/exception_text.h"
#include "base/log.h"
#include "base/sqlite.h"

namespace corvanta::detail {

std::optional<std::string> failureOf(const std::function<void()>& part) {
  try {
    part();
    return std::nullopt;
  } catch (const base::SqliteError& error) {
    if (error.isInterrupt()) throw;
    return error.what();
  } catch (const std::exception& error) {
    return error.what();
  }
}

ReadSlot::ReadSlot(AppStore& store, QObject* parent)
    : QObject(parent), _reader(store.reader()), _slot(_reader->newSlot()) {}

ReadSlot::~ReadSlot() { _reader->cancel(_slot); }

std::uint64_t ReadSlot::begin() {
  _waiting = true;
  return ++_asked;
}

void ReadSlot::cancel() {
  ++_asked;
  _waiting = false;
  _reader->cancel(_slot);
}

void ReadSlot::post(RecordReader::Read read, std::uint64_t asked, Failed failed, bool background) {
  RecordReader::Failed onFailure = [this, asked,
                                    failed = std::move(failed)](std::exception_ptr error) {
    const std::string message = base::exceptionText(error);
    if (!failed) base::logger("corvanta.app")->error("a read failed: {}", message);
    handOver(asked, [failed, message] {
      if (failed) failed(message);
    });
  };
  if (background) {
    _reader->postBackground(_slot, std::move(read), std::move(onFailure));
    return;
  }
  _reader->post(_slot, std::move(read), std::move(onFailure));
}

void ReadSlot::handOver(std::uint64_t asked, std::function<void()> arrive, bool part) {
  // Queued whatever thread this runs on; Qt drops it when the slot is gone
  // by then, and the slot's destructor waits until no hand-over of its
  // read is under way, so `this` is alive here.
  QMetaObject::invokeMethod(
      this,
      [this, asked, arrive = std::move(arrive), part] {
        if (asked != _asked) return;
        if (!part) {
          _waiting = false;
          ++_answers;
        }
        arrive();
      },
      Qt::QueuedConnection);
}

}  // namespace corvanta::detail
