/*
 * Runs one queue on top of a StorageInterface. Enqueueing replaces an entry with the same id;
 * processNext takes one entry, passes its payload to the handler and records the outcome under the
 * lease id that came with it.
 */
#include "holdra/queue.h"

#include <exception>
#include <utility>

#include "holdra/errors.h"

namespace holdra {
namespace {

// The text form of an error as stored in `error_message`.
std::string errorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const HoldraException& holdra) {
    return holdra.toString();
  } catch (const std::exception& other) {
    return other.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

Queue::Queue(std::string name, StorageInterface& storage)
    : _name(std::move(name)), _storage(storage), _translator(_name) {}

void Queue::enqueueEntry(const QueueEntry& entry) {
  if (!entry.data.is_object()) {
    throw PayloadCodecException::encoding(base::jsonTypeName(entry.data));
  }
  _translator.guardWrite([&] { _storage.store(_name, entry, StoreConflict::replace); });
}

bool Queue::processNext(const Handler& handler) {
  const std::optional<QueueEntry> entry = _storage.retrieve(_name);
  if (!entry) return false;
  try {
    handler(_translator.decode(entry->data));
    markCompleted(entry->id, entry->lockId);
  } catch (...) {
    // The first failure is final: the entry goes straight to the dead letters, and the caller
    // still receives the handler's exception.
    handleFailure(*entry, errorText(std::current_exception()));
    throw;
  }
  return true;
}

void Queue::markCompleted(const std::string& id, const std::optional<std::string>& lockId) {
  // The empty fields leave the stored attempts and error message as they are.
  _storage.updateEntryStatus(_name, id, EntryStatus::completed, StatusChange{lockId, {}, {}});
}

void Queue::handleFailure(const QueueEntry& entry, const std::string& text) {
  // Counts the failed delivery, so an entry taken with attempts 0 is stored with 1.
  _storage.updateEntryStatus(_name, entry.id, EntryStatus::deadLetter,
                             StatusChange{entry.lockId, entry.attempts + 1, text});
}

}  // namespace holdra
