#pragma once
// A Queue is a named line of jobs inside a storage. enqueueEntry() stores a
// job (replacing one of the same id); processNext() leases the next due job
// (lowest priority first, then oldest), runs the handler on its payload and
// marks it completed. A handler that throws sends its job to the dead
// letters with the error's text, and the error reaches the caller. Delivery
// is at least once: a job whose handler never answered (the process died) is
// delivered again once its lease has run out.
//
// Threading: use from the storage's thread. The storage must outlive the
// queue. No storage lock is held while the handler runs, so a handler may
// enqueue jobs itself.

#include <functional>
#include <string>

#include "base/json.h"
#include "holdra/payload_translator.h"
#include "holdra/queue_entry.h"
#include "holdra/storage_interface.h"

namespace holdra {

class Queue {
 public:
  using Handler = std::function<void(const base::Json& payload)>;

  Queue(std::string name, StorageInterface& storage);

  const std::string& name() const { return _name; }

  // Stores the entry; committed to the file on return when no transaction is
  // open. A payload that is not a JSON object, or has no JSON form, raises
  // PayloadCodecException and nothing is stored.
  void enqueueEntry(const QueueEntry& entry);

  // False at once when no entry is due; else runs the handler on one due
  // entry and answers true once it is marked completed. Any failure of the
  // decoding, the handler or the completion marks the entry deadLetter and
  // is rethrown (a failure of that mark propagates instead).
  bool processNext(const Handler& handler);

 private:
  void markCompleted(const std::string& id, const std::optional<std::string>& lockId);
  void handleFailure(const QueueEntry& entry, const std::string& errorText);

  std::string _name;
  StorageInterface& _storage;
  PayloadTranslator _translator;
};

}  // namespace holdra
