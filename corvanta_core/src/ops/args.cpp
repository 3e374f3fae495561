/*
 * Reads an operation's arguments from a JSON object while accepting loose input: numbers and
 * booleans pass as text, blank text counts as not given, and lists may come as arrays or as
 * written-out text. Text reads go through raw, argText and optStr, and the required variants turn
 * a missing value into an OpError naming the operation. Each list form ends in addItem.
 */
#include "corvanta_core/ops/args.h"

#include <algorithm>

#include "base/text.h"
#include "corvanta_core/ops/op_error.h"
#include "corvanta_core/result.h"

namespace corvanta {
namespace {

// Strips one quote from each end, then drops blanks and repeats, keeping first-seen order: 'new',
// new, done gives new and done. A lone quote empties the text at the first step, hence the second
// emptiness test.
void addItem(std::vector<std::string>& items, const base::Json& value) {
  std::string text(base::trim(value.is_null() ? std::string() : argText(value)));
  if (!text.empty() && (text.front() == '"' || text.front() == '\'')) text.erase(0, 1);
  if (!text.empty() && (text.back() == '"' || text.back() == '\'')) text.pop_back();
  if (text.empty()) return;
  if (std::find(items.begin(), items.end(), text) != items.end()) return;
  items.push_back(std::move(text));
}

// Spaces do not separate, so [in progress, open > done] gives in progress, open and done. Empty
// pieces, as between a carriage return and a line feed, are dropped by addItem.
std::vector<std::string> splitLoose(std::string_view text) {
  if (!text.empty() && text.front() == '[') text.remove_prefix(1);
  if (!text.empty() && text.back() == ']') text.remove_suffix(1);
  std::vector<std::string> items;
  std::string piece;
  for (char c : text) {
    if (c == ',' || c == '|' || c == '>' || c == '\n' || c == '\r') {
      addItem(items, piece);
      piece.clear();
      continue;
    }
    piece.push_back(c);
  }
  addItem(items, piece);
  return items;
}

}  // namespace

std::string argText(const base::Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return std::string(base::trim(value.get_ref<const std::string&>()));
  return std::string(base::trim(base::dumpCompact(value)));
}

Args::Args(std::string op, base::Json values)
    : _op(std::move(op)), _values(values.is_object() ? std::move(values) : base::Json::object()) {}

const base::Json* Args::raw(std::string_view key) const {
  auto it = _values.find(std::string(key));
  return it == _values.end() ? nullptr : &*it;
}

// An explicit null or a blank string counts as present here, though optStr answers nothing for
// both.
bool Args::has(std::string_view key) const { return raw(key) != nullptr; }

const base::Json* Args::firstPresent(std::initializer_list<std::string_view> keys) const {
  for (std::string_view key : keys) {
    const base::Json* value = raw(key);
    if (value != nullptr && !value->is_null()) return value;
  }
  return nullptr;
}

std::optional<std::string> Args::optStr(std::string_view key) const {
  const base::Json* value = raw(key);
  if (value == nullptr) return std::nullopt;
  std::string text = argText(*value);
  if (text.empty()) return std::nullopt;
  return text;
}

// Key order is precedence, and a key with blank text falls through to the next.
std::optional<std::string> Args::optStrOf(std::initializer_list<std::string_view> keys) const {
  for (std::string_view key : keys) {
    if (auto text = optStr(key)) return text;
  }
  return std::nullopt;
}

std::string Args::str(std::string_view key) const {
  if (auto text = optStr(key)) return *text;
  throw OpError(OpErrorCode::MissingArgument, _op + " needs \"" + std::string(key) + "\"");
}

std::string Args::strOf(std::initializer_list<std::string_view> keys) const {
  if (auto text = optStrOf(keys)) return *text;
  std::string first = keys.size() == 0 ? std::string() : std::string(*keys.begin());
  throw OpError(OpErrorCode::MissingArgument, _op + " needs \"" + first + "\"");
}

std::optional<bool> Args::optBool(std::string_view key) const {
  const base::Json* value = raw(key);
  if (value == nullptr) return std::nullopt;
  return parseBool(*value);
}

// No value means the argument was not given; an empty list means it was given without items, as
// with []. Blank text counts as not given.
std::optional<std::vector<std::string>> Args::strList(std::string_view key) const {
  const base::Json* value = raw(key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  std::vector<std::string> items;
  if (value->is_array()) {
    for (const base::Json& item : *value) addItem(items, item);
    return items;
  }
  std::string text = argText(*value);
  if (text.empty()) return std::nullopt;
  // Text like [new, done] opens as JSON but does not parse, so it falls through to splitLoose,
  // which removes the brackets.
  if (text.front() == '[') {
    if (auto parsed = base::tryParseJson(text); parsed && parsed->is_array()) {
      for (const base::Json& item : *parsed) addItem(items, item);
      return items;
    }
  }
  return splitLoose(text);
}

}  // namespace corvanta
