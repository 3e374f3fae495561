#pragma once
// SecretScope: the secret values available to one node run, and the
// bookkeeping that keeps them out of stored data. Definitions and run inputs
// hold references "${secrets.NAME}", never values; a value enters a node's
// data only at the moment of use, and everything an executor hands back is
// scrubbed with its scope before it is logged or recorded.
//
// No source of secret values is configured in this engine: a scope is made
// empty and every fetch of a name it does not hold fails.
//
// Threading: use from one thread (the node run that owns it).

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "stenza/errors.h"

namespace stenza {

// A secret reference that could not be resolved. what() is
// "${secrets.<name>} could not be resolved: <reason>".
class SecretUnavailable : public StenzaError {
 public:
  SecretUnavailable(std::string name, std::string reason);
  const std::string& name() const { return _name; }
  const std::string& reason() const { return _reason; }

 private:
  std::string _name;
  std::string _reason;
};

class SecretScope {
 public:
  SecretScope() = default;
  // A scope holding these name/value pairs, in this order.
  explicit SecretScope(std::vector<std::pair<std::string, std::string>> values);

  // The one shared scope that holds nothing.
  static std::shared_ptr<const SecretScope> empty();

  const std::vector<std::pair<std::string, std::string>>& values() const { return _values; }
  // The held value, or null.
  const std::string* operator[](std::string_view name) const;

  // Fetches every name referenced in `value`, in order of first appearance.
  // Throws SecretUnavailable at the first name that cannot be had.
  void prepare(const base::Json& value) const;
  // The text with every secret reference replaced by its held value, or by
  // nothing when none is held.
  std::string expand(std::string_view text) const;
  // A copy of the value with every held, non-empty secret value in its texts
  // replaced by "[redacted]"; map keys stay as they are.
  base::Json scrub(const base::Json& value) const;
  // The same for one text.
  std::string scrubText(std::string_view text) const;
  // Scrubs the text where it stands; whether anything was replaced.
  bool scrubOwnedText(std::string& text) const;
  // Forgets every held value (the node's execution has ended).
  void clear() { _values.clear(); }

  // The names referenced in the texts of `value` (not in map keys), each once,
  // in order of first appearance.
  static std::vector<std::string> referencesIn(const base::Json& value);
  static bool hasReference(const base::Json& value);

 private:
  std::vector<std::pair<std::string, std::string>> _values;
};

}  // namespace stenza
