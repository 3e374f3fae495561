#pragma once
// Args: the arguments of one operation call, read loosely. Every read takes
// the value's text form (a number or boolean as JSON writes it), trims it,
// and treats a blank text as absent; synonym keys are tried in the order
// given and the first non-blank value wins. Required reads throw OpError
// "missing_argument" naming the operation and the (first) key.
//
// Threading: a value; not shared between threads.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace corvanta {

class Args {
 public:
  // values: a JSON object (null is read as an empty one).
  Args(std::string op, base::Json values);

  const std::string& op() const { return _op; }
  const base::Json& values() const { return _values; }

  // The stored value, or null when the key is absent.
  const base::Json* raw(std::string_view key) const;
  // Whether the key is present at all, blank or not.
  bool has(std::string_view key) const;
  // The value of the first key, in the order given, whose value is not null
  // (blank texts count); null when there is none.
  const base::Json* firstPresent(std::initializer_list<std::string_view> keys) const;

  std::optional<std::string> optStr(std::string_view key) const;
  std::optional<std::string> optStrOf(std::initializer_list<std::string_view> keys) const;
  std::string str(std::string_view key) const;
  std::string strOf(std::initializer_list<std::string_view> keys) const;
  // parseBool of the value: yes/no words in any case, numbers true unless 0.
  std::optional<bool> optBool(std::string_view key) const;
  // Distinct non-empty texts in first-seen order, from a JSON list, a text
  // holding a JSON list, or a text split at ",", "|", ">" and line breaks;
  // nothing when the value is absent or blank.
  std::optional<std::vector<std::string>> strList(std::string_view key) const;

 private:
  std::string _op;
  base::Json _values;
};

// The text form of an argument value, trimmed: a string as it is, null as
// the empty text, anything else as compact JSON.
std::string argText(const base::Json& value);

}  // namespace corvanta
