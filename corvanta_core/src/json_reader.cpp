/*
 * Turns the values under an object's keys into C++ types, and a value of the wrong shape into a
 * ModelJsonError that carries its dotted path. The getters look a key up through find, which
 * points into the stored object, and then convert the value or leave through fail or missing,
 * neither of which returns. The reader keeps a reference to the JSON, so that object must outlive
 * the reader and the pointers and references that object, optObject and optList hand out.
 */
#include "json_reader.h"

#include "corvanta_core/errors.h"

namespace corvanta::detail {

// An empty path stands for the top level, which errors at this point call "model". Passing a
// temporary as `json` would leave the reader with a dangling reference.
JsonReader::JsonReader(const base::Json& json, std::string path)
    : _json(json), _path(std::move(path)) {
  if (!_json.is_object()) fail(_path.empty() ? "model" : _path, "expected an object", _json);
}

void JsonReader::fail(const std::string& path, std::string_view what, const base::Json& found) {
  throw ModelJsonError(path + ": " + std::string(what) + ", found " + base::jsonTypeName(found));
}

void JsonReader::missing(const std::string& path) { throw ModelJsonError(path + ": missing"); }

// At the top level the key stands alone, with no leading dot: "name" stays "name", while under the
// path "fields[0]" it becomes "fields[0].name".
std::string JsonReader::keyPath(std::string_view key) const {
  if (_path.empty()) return std::string(key);
  return _path + "." + std::string(key);
}

// objects hands this path to its callback, so a reader built on the element extends it: "items[1]"
// leads to "items[1].name".
std::string JsonReader::elementPath(std::string_view key, std::size_t index) const {
  return keyPath(key) + "[" + std::to_string(index) + "]";
}

// A null pointer means the key is absent. A stored JSON null gives a valid pointer instead, which
// lets required getters report "missing" and a wrong type as different errors.
const base::Json* JsonReader::find(std::string_view key) const {
  const auto it = _json.find(key);
  if (it == _json.end()) return nullptr;
  return &*it;
}

std::string JsonReader::text(std::string_view key) const {
  const base::Json* value = find(key);
  if (value == nullptr) missing(keyPath(key));
  if (!value->is_string()) fail(keyPath(key), "expected a string", *value);
  return value->get<std::string>();
}

std::optional<std::string> JsonReader::optText(std::string_view key) const {
  const base::Json* value = find(key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) fail(keyPath(key), "expected a string or null", *value);
  return value->get<std::string>();
}

// Absent and null are ruled out first because optInt answers both with nullopt, which must not be
// dereferenced. The type and range checks are left to optInt.
std::int64_t JsonReader::integer(std::string_view key) const {
  const base::Json* value = find(key);
  if (value == nullptr) missing(keyPath(key));
  if (value->is_null()) fail(keyPath(key), "expected an integer", *value);
  return *optInt(key);
}

std::optional<std::int64_t> JsonReader::optInt(std::string_view key) const {
  const base::Json* value = find(key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  // Unsigned values are checked against the signed range before the cast: 9223372036854775807
  // passes, while 9223372036854775808 fails as too large instead of turning negative.
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(INT64_MAX)) fail(keyPath(key), "too large", *value);
    return static_cast<std::int64_t>(number);
  }
  // A fraction such as 1.5 fails here rather than being cut to 1.
  if (!value->is_number_integer()) fail(keyPath(key), "expected an integer", *value);
  return value->get<std::int64_t>();
}

// Unlike the other typed getters this one raises no error: an absent key, null, 1 or "true" all
// read as false.
bool JsonReader::flag(std::string_view key) const {
  const base::Json* value = find(key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

base::Json JsonReader::ast(std::string_view key) const {
  const base::Json* value = find(key);
  if (value == nullptr || value->is_null()) return nullptr;
  if (!value->is_object()) fail(keyPath(key), "expected an object or null", *value);
  return *value;
}

const base::Json& JsonReader::object(std::string_view key) const {
  const base::Json* value = find(key);
  if (value == nullptr) missing(keyPath(key));
  if (!value->is_object()) fail(keyPath(key), "expected an object", *value);
  return *value;
}

const base::Json* JsonReader::optObject(std::string_view key) const {
  const base::Json* value = find(key);
  if (value == nullptr || value->is_null()) return nullptr;
  if (!value->is_object()) fail(keyPath(key), "expected an object or null", *value);
  return value;
}

// Only the container is checked here. The elements are checked by textList or objects as they are
// read.
const base::Json* JsonReader::optList(std::string_view key) const {
  const base::Json* value = find(key);
  if (value == nullptr || value->is_null()) return nullptr;
  if (!value->is_array()) fail(keyPath(key), "expected an array", *value);
  return value;
}

// The key serves only to build error paths. The first element that is not a string throws, so a
// caller gets the whole list or nothing.
std::vector<std::string> JsonReader::textList(std::string_view key, const base::Json& list) const {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!list[i].is_string()) fail(elementPath(key, i), "expected a string", list[i]);
    out.push_back(list[i].get<std::string>());
  }
  return out;
}

std::vector<std::string> JsonReader::texts(std::string_view key) const {
  const base::Json* list = optList(key);
  if (list == nullptr) return {};
  return textList(key, *list);
}

// Null is rejected here as not being an array, but an empty array is accepted.
std::vector<std::string> JsonReader::requiredTexts(std::string_view key) const {
  const base::Json* value = find(key);
  if (value == nullptr) missing(keyPath(key));
  if (!value->is_array()) fail(keyPath(key), "expected an array", *value);
  return textList(key, *value);
}

// Absent and null give nullopt, while [] gives an empty vector, so the two cases stay distinct for
// the caller.
std::optional<std::vector<std::string>> JsonReader::optTexts(std::string_view key) const {
  const base::Json* list = optList(key);
  if (list == nullptr) return std::nullopt;
  return textList(key, *list);
}

// The nullptr becomes a JSON null, so an absent key and a stored null look the same to the caller.
base::Json JsonReader::any(std::string_view key) const {
  const base::Json* value = find(key);
  if (value == nullptr) return nullptr;
  return *value;
}

}  // namespace corvanta::detail
