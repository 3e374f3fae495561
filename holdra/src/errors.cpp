/*
 * Builds the message texts of the queue's failures. Each constructor or factory formats its whole
 * message up front and hands it to HoldraException, whose runtime_error base stores it; message()
 * and toString() later read it from there. Values a caller may want to inspect, such as the
 * version or the entry id, are kept as fields besides.
 */
#include "holdra/errors.h"

#include <fmt/format.h>

namespace holdra {

// For a current version of 3 the text names the step from 3 to 4.
HoldraException HoldraException::noMigration(int current) {
  return HoldraException(fmt::format(
      "No migration from schema version {} to {}. This is a bug in Holdra: the target version was "
      "raised without a step to match.",
      current, current + 1));
}

StorageBusyException::StorageBusyException(std::int64_t busyTimeoutMillis)
    : HoldraException(fmt::format(
          "Could not get the database write lock within {}ms. Another process or isolate is "
          "holding it. Raise busyTimeout if writes from several processes are expected to "
          "overlap.",
          busyTimeoutMillis)) {}

// The base is constructed before _version, so the message has to be formatted from the parameters,
// not from the field.
SchemaVersionException::SchemaVersionException(int version, int supported, const std::string& path)
    : HoldraException(fmt::format(
          "This storage is at schema version {} and this version of Holdra understands up to {}. "
          "It was written by a newer Holdra; upgrade the package to open it. Database: {}.",
          version, supported, path)),
      _version(version) {}

DuplicateEntryException::DuplicateEntryException(const std::string& queueName,
                                                 const std::string& id)
    : HoldraException(fmt::format(
          "Queue \"{}\" already holds an entry with id \"{}\". Pass StoreConflict.replace to "
          "overwrite it or StoreConflict.ignore to keep the existing entry.",
          queueName, id)),
      _queueName(queueName),
      _id(id) {}

// Replaces the inherited form, which would append the full message, with a shorter text that
// leaves out the advice on StoreConflict. It is rebuilt from the stored names, so a change to the
// wording in the constructor does not carry over here.
std::string DuplicateEntryException::toString() const {
  return fmt::format("DuplicateEntryException: queue \"{}\" already holds an entry with id \"{}\"",
                     _queueName, _id);
}

EntryNotFoundException::EntryNotFoundException(const std::string& queueName, const std::string& id)
    : HoldraException(fmt::format(
          "Queue \"{}\" holds no entry with id \"{}\". It may have been removed by a retention "
          "pass, or the id may be wrong.",
          queueName, id)) {}

// The constructor is private, so a PayloadCodecException is first made through this factory or
// encoding(), which keeps kind() in step with the message.
PayloadCodecException PayloadCodecException::mismatch(const std::string& queueName,
                                                      const std::string& foundType,
                                                      const std::string& expectedType) {
  return PayloadCodecException(
      Kind::mismatch,
      fmt::format("Queue \"{}\" holds a payload of type {} where {} was expected. Either the queue "
                  "was written through a different element type, or it needs a QueueCodec to "
                  "rebuild the payload.",
                  queueName, foundType, expectedType));
}

// Takes no queue name, unlike mismatch(), so the text identifies only the payload type.
PayloadCodecException PayloadCodecException::encoding(const std::string& payloadType) {
  return PayloadCodecException(
      Kind::encoding,
      fmt::format("Payloads of type {} cannot be stored as JSON. Give the queue a QueueCodec to "
                  "convert them, or enqueue a type base::Json::dump accepts.",
                  payloadType));
}

}  // namespace holdra
