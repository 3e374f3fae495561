#pragma once
// Value: the dynamic values that events, metadata and snapshot states are
// made of when they are encoded for the journal: absent (null), truth
// values, 64-bit integers, floating-point numbers, texts, byte arrays,
// date-times, lists and insertion-ordered maps with text keys.
//
// Value types, safe to share when not modified.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "chronikel/date_time.h"

namespace chronikel {

using Bytes = std::vector<std::uint8_t>;
class Value;
using ValueList = std::vector<Value>;

// A map with text keys that keeps the order of first insertion; setting an
// existing key replaces its value in place. Lookups and inserts take constant
// time on average: maps beyond a handful of entries keep a hash index of
// their keys beside the ordered entries.
class ValueMap {
 public:
  using Entry = std::pair<std::string, Value>;
  using const_iterator = std::vector<Entry>::const_iterator;

  ValueMap();
  ValueMap(std::initializer_list<Entry> entries);
  ValueMap(const ValueMap&);
  ValueMap(ValueMap&&) noexcept;
  ValueMap& operator=(const ValueMap&);
  ValueMap& operator=(ValueMap&&) noexcept;
  ~ValueMap();

  void set(std::string key, Value value);
  // For a reader filling a map at once: append() takes entries without
  // looking for their keys, and indexAppended(), called before any other
  // use of the map, indexes them all, a key given more than once keeping
  // its first place and taking its last value, as set() does.
  void append(std::string key, Value value);
  void indexAppended();
  // nullptr when absent.
  const Value* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  bool erase(std::string_view key);
  std::size_t size() const;
  bool empty() const;
  void reserve(std::size_t n);

  const_iterator begin() const;
  const_iterator end() const;

  // Same entries in the same order.
  bool operator==(const ValueMap& other) const;

 private:
  static constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);
  std::size_t position(std::string_view key) const;
  // The position of `key` by its hash; when absent, `emptySlot` (if given)
  // is set to the slot where it would go.
  std::size_t indexedPosition(std::string_view key, std::uint64_t hash,
                              std::size_t* emptySlot = nullptr) const;
  // Sizes the index for `capacity` entries and fills it with the entries.
  void rebuildIndex(std::size_t capacity);
  void addToIndex(std::size_t position, std::uint64_t hash);

  std::vector<Entry> _entries;
  // Open addressing: a slot holds an entry's position plus one in its low
  // 32 bits (0: empty slot) and the high 32 bits of its key's hash above,
  // so that a probe reads an entry's key only when the hashes agree. Empty
  // while the map is small enough to search in order.
  std::vector<std::uint64_t> _index;
};

enum class ValueKind { Null, Bool, Int, Double, Text, Bytes, DateTime, List, Map };

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool value) : _data(value) {}
  Value(int value) : _data(static_cast<std::int64_t>(value)) {}
  Value(std::int64_t value) : _data(value) {}
  Value(double value) : _data(value) {}
  Value(const char* value) : _data(std::string(value)) {}
  Value(std::string value) : _data(std::move(value)) {}
  Value(std::string_view value) : _data(std::string(value)) {}
  Value(Bytes value) : _data(std::move(value)) {}
  Value(DateTime value) : _data(value) {}
  Value(ValueList value) : _data(std::move(value)) {}
  Value(ValueMap value) : _data(std::move(value)) {}

  ValueKind kind() const { return static_cast<ValueKind>(_data.index()); }
  bool isNull() const { return kind() == ValueKind::Null; }
  bool isBool() const { return kind() == ValueKind::Bool; }
  bool isInt() const { return kind() == ValueKind::Int; }
  bool isDouble() const { return kind() == ValueKind::Double; }
  bool isText() const { return kind() == ValueKind::Text; }
  bool isBytes() const { return kind() == ValueKind::Bytes; }
  bool isDateTime() const { return kind() == ValueKind::DateTime; }
  bool isList() const { return kind() == ValueKind::List; }
  bool isMap() const { return kind() == ValueKind::Map; }

  // Typed access; asking for the wrong kind throws std::bad_variant_access.
  bool asBool() const { return std::get<bool>(_data); }
  std::int64_t asInt() const { return std::get<std::int64_t>(_data); }
  double asDouble() const { return std::get<double>(_data); }
  const std::string& asText() const { return std::get<std::string>(_data); }
  const Bytes& asBytes() const { return std::get<Bytes>(_data); }
  const DateTime& asDateTime() const { return std::get<DateTime>(_data); }
  const ValueList& asList() const { return std::get<ValueList>(_data); }
  const ValueMap& asMap() const { return std::get<ValueMap>(_data); }
  ValueList& asList() { return std::get<ValueList>(_data); }
  ValueMap& asMap() { return std::get<ValueMap>(_data); }

  // The text form: texts as they are, "null", "true", numbers in decimal,
  // date-times as ISO text, lists as "[a, b]", maps as "{k: v}", bytes as
  // the list of their numbers.
  std::string toString() const;

  bool operator==(const Value& other) const { return _data == other._data; }

 private:
  std::variant<std::monostate, bool, std::int64_t, double, std::string, Bytes, DateTime, ValueList,
               ValueMap>
      _data;
};

// The name of a kind as used in messages: "null", "bool", "int", "double",
// "String", "bytes", "DateTime", "List", "Map".
std::string_view kindName(ValueKind kind);

}  // namespace chronikel
