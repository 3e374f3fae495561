#include "chronikel/value.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

namespace chronikel {

namespace {

// Up to this many entries a search in order beats hashing the key.
constexpr std::size_t kLinearLimit = 8;

std::size_t hashKey(std::string_view key) { return std::hash<std::string_view>()(key); }

}  // namespace

ValueMap::ValueMap() = default;
ValueMap::ValueMap(const ValueMap&) = default;
ValueMap::ValueMap(ValueMap&&) noexcept = default;
ValueMap& ValueMap::operator=(const ValueMap&) = default;
ValueMap& ValueMap::operator=(ValueMap&&) noexcept = default;
ValueMap::~ValueMap() = default;

ValueMap::ValueMap(std::initializer_list<Entry> entries) {
  reserve(entries.size());
  for (const Entry& entry : entries) set(entry.first, entry.second);
}

std::size_t ValueMap::size() const { return _entries.size(); }
bool ValueMap::empty() const { return _entries.empty(); }
void ValueMap::reserve(std::size_t n) { _entries.reserve(n); }
ValueMap::const_iterator ValueMap::begin() const { return _entries.begin(); }
ValueMap::const_iterator ValueMap::end() const { return _entries.end(); }

std::size_t ValueMap::position(std::string_view key) const {
  if (_index.empty()) {
    for (std::size_t i = 0; i < _entries.size(); ++i) {
      if (_entries[i].first == key) return i;
    }
    return kNotFound;
  }
  const std::size_t mask = _index.size() - 1;
  for (std::size_t slot = hashKey(key) & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t held = _index[slot];
    if (held == 0) return kNotFound;
    if (_entries[held - 1].first == key) return held - 1;
  }
}

void ValueMap::addToIndex(std::size_t position) {
  const std::size_t mask = _index.size() - 1;
  std::size_t slot = hashKey(_entries[position].first) & mask;
  while (_index[slot] != 0) slot = (slot + 1) & mask;
  _index[slot] = static_cast<std::uint32_t>(position + 1);
}

void ValueMap::rebuildIndex() {
  _index.clear();
  if (_entries.size() <= kLinearLimit) return;
  // At most half full, so that probe runs stay short.
  std::size_t slots = 16;
  while (slots < _entries.size() * 2) slots *= 2;
  _index.assign(slots, 0);
  for (std::size_t i = 0; i < _entries.size(); ++i) addToIndex(i);
}

void ValueMap::set(std::string key, Value value) {
  const std::size_t found = position(key);
  if (found != kNotFound) {
    _entries[found].second = std::move(value);
    return;
  }
  _entries.emplace_back(std::move(key), std::move(value));
  if (_entries.size() <= kLinearLimit) return;
  if (_entries.size() * 2 > _index.size()) {
    rebuildIndex();
  } else {
    addToIndex(_entries.size() - 1);
  }
}

const Value* ValueMap::find(std::string_view key) const {
  const std::size_t found = position(key);
  return found == kNotFound ? nullptr : &_entries[found].second;
}

bool ValueMap::erase(std::string_view key) {
  const std::size_t found = position(key);
  if (found == kNotFound) return false;
  _entries.erase(_entries.begin() + static_cast<std::ptrdiff_t>(found));
  rebuildIndex();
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
