#include "chronikel/value.h"

#include <fmt/format.h>

#include <algorithm>

namespace chronikel {

ValueMap::ValueMap(std::initializer_list<Entry> entries) {
  for (const Entry& entry : entries) set(entry.first, entry.second);
}

void ValueMap::set(std::string key, Value value) {
  for (Entry& entry : _entries) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return;
    }
  }
  _entries.emplace_back(std::move(key), std::move(value));
}

const Value* ValueMap::find(std::string_view key) const {
  for (const Entry& entry : _entries) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

bool ValueMap::erase(std::string_view key) {
  auto it = std::find_if(_entries.begin(), _entries.end(),
                         [&](const Entry& entry) { return entry.first == key; });
  if (it == _entries.end()) return false;
  _entries.erase(it);
  return true;
}

bool ValueMap::operator==(const ValueMap& other) const { return _entries == other._entries; }

std::string Value::toString() const {
  switch (kind()) {
    case ValueKind::Null:
      return "null";
    case ValueKind::Bool:
      return asBool() ? "true" : "false";
    case ValueKind::Int:
      return std::to_string(asInt());
    case ValueKind::Double:
      return fmt::format("{}", asDouble());
    case ValueKind::Text:
      return asText();
    case ValueKind::Bytes:
      return fmt::format("[{}]", fmt::join(asBytes(), ", "));
    case ValueKind::DateTime:
      return asDateTime().toIso();
    case ValueKind::List: {
      std::vector<std::string> parts;
      for (const Value& item : asList()) parts.push_back(item.toString());
      return fmt::format("[{}]", fmt::join(parts, ", "));
    }
    case ValueKind::Map: {
      std::vector<std::string> parts;
      for (const auto& [key, value] : asMap()) parts.push_back(key + ": " + value.toString());
      return fmt::format("{{{}}}", fmt::join(parts, ", "));
    }
  }
  return {};
}

std::string_view kindName(ValueKind kind) {
  switch (kind) {
    case ValueKind::Null:
      return "null";
    case ValueKind::Bool:
      return "bool";
    case ValueKind::Int:
      return "int";
    case ValueKind::Double:
      return "double";
    case ValueKind::Text:
      return "String";
    case ValueKind::Bytes:
      return "bytes";
    case ValueKind::DateTime:
      return "DateTime";
    case ValueKind::List:
      return "List";
    case ValueKind::Map:
      return "Map";
  }
  return "unknown";
}

}  // namespace chronikel
