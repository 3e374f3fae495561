#pragma once
// The failures of the durable queue. Every domain failure derives from
// HoldraException; each carries its message, and toString() gives the text
// form "<TypeName>: <message>" that is stored as an entry's error text.
// Misuse (a disposed storage, a commit without a transaction) is reported with
// std::logic_error; SQLite failures surface as base::SqliteError.
//
// Threading: immutable values, safe to share.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace holdra {

class HoldraException : public std::runtime_error {
 public:
  explicit HoldraException(const std::string& message) : std::runtime_error(message) {}
  std::string message() const { return what(); }
  virtual std::string typeName() const { return "HoldraException"; }
  virtual std::string toString() const { return typeName() + ": " + message(); }

  // The missing-migration failure from `current` to `current` + 1.
  static HoldraException noMigration(int current);
};

// The write lock stayed busy for the whole busy time-out.
class StorageBusyException : public HoldraException {
 public:
  explicit StorageBusyException(std::int64_t busyTimeoutMillis);
  std::string typeName() const override { return "StorageBusyException"; }
};

// The file was written by a newer schema than this package understands.
class SchemaVersionException : public HoldraException {
 public:
  SchemaVersionException(int version, int supported, const std::string& path);
  std::string typeName() const override { return "SchemaVersionException"; }
  int version() const { return _version; }

 private:
  int _version;
};

class DuplicateEntryException : public HoldraException {
 public:
  DuplicateEntryException(const std::string& queueName, const std::string& id);
  std::string typeName() const override { return "DuplicateEntryException"; }
  std::string toString() const override;
  const std::string& queueName() const { return _queueName; }
  const std::string& id() const { return _id; }

 private:
  std::string _queueName;
  std::string _id;
};

class EntryNotFoundException : public HoldraException {
 public:
  EntryNotFoundException(const std::string& queueName, const std::string& id);
  std::string typeName() const override { return "EntryNotFoundException"; }
};

// A payload that has no JSON form (`encoding`), or a stored payload of
// another type than the queue's (`mismatch`).
class PayloadCodecException : public HoldraException {
 public:
  enum class Kind { mismatch, encoding };
  static PayloadCodecException mismatch(const std::string& queueName, const std::string& foundType,
                                        const std::string& expectedType);
  static PayloadCodecException encoding(const std::string& payloadType);
  std::string typeName() const override { return "PayloadCodecException"; }
  Kind kind() const { return _kind; }

 private:
  PayloadCodecException(Kind kind, const std::string& message)
      : HoldraException(message), _kind(kind) {}
  Kind _kind;
};

}  // namespace holdra
