/*
 * Implements a map that keeps its entries in insertion order, and the text forms of values. Small
 * maps are searched in order; larger ones add an open-addressing index of slots that point into
 * the entry list. set() keeps the index in step as it goes, while bulk loading calls append()
 * repeatedly and then indexAppended() once, which merges repeated keys. An empty index means that
 * the entries are searched in order.
 */
#include "chronikel/value.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <functional>

namespace chronikel {

namespace {

// Up to this many entries a search in order beats hashing the key.
constexpr std::size_t kLinearLimit = 8;

std::uint64_t hashKey(std::string_view key) { return std::hash<std::string_view>()(key); }

// An index slot: the key's hash above, the entry's position plus one below.
constexpr std::uint64_t kTagBits = 0xffff'ffff'0000'0000ULL;
// Storing the position plus one leaves 0 free to mean an empty slot. Positions have to fit these
// 32 bits.
constexpr std::uint64_t kPositionBits = 0x0000'0000'ffff'ffffULL;

// Index slots for `entries` entries: at most half full, so that probe runs
// stay short.
std::size_t slotCountFor(std::size_t entries) {
  // Doubling from 16 keeps the count a power of two, which the slot masks rely on. Nine entries
  // need at least 18 slots and get 32.
  std::size_t slots = 16;
  while (slots < entries * 2) slots *= 2;
  return slots;
}

}  // namespace

ValueMap::ValueMap() = default;
ValueMap::ValueMap(const ValueMap&) = default;
ValueMap::ValueMap(ValueMap&&) noexcept = default;
ValueMap& ValueMap::operator=(const ValueMap&) = default;
ValueMap& ValueMap::operator=(ValueMap&&) noexcept = default;
ValueMap::~ValueMap() = default;

// Goes through set(), so a repeated key keeps its first place and takes its last value.
ValueMap::ValueMap(std::initializer_list<Entry> entries) {
  reserve(entries.size());
  for (const Entry& entry : entries) set(entry.first, entry.second);
}

std::size_t ValueMap::size() const { return _entries.size(); }
bool ValueMap::empty() const { return _entries.empty(); }
ValueMap::const_iterator ValueMap::begin() const { return _entries.begin(); }
ValueMap::const_iterator ValueMap::end() const { return _entries.end(); }

void ValueMap::reserve(std::size_t n) { _entries.reserve(n); }

std::size_t ValueMap::position(std::string_view key) const {
  if (!_index.empty()) return indexedPosition(key, hashKey(key));
  for (std::size_t i = 0; i < _entries.size(); ++i) {
    if (_entries[i].first == key) return i;
  }
  return kNotFound;
}

// Probes from the hash's low bits, wrapping at the end. The loop ends because the index is at most
// half full, so an empty slot always turns up. On a miss, emptySlot receives that slot, where the
// key would go.
std::size_t ValueMap::indexedPosition(std::string_view key, std::uint64_t hash,
                                      std::size_t* emptySlot) const {
  const std::size_t mask = _index.size() - 1;
  const std::uint64_t tag = hash & kTagBits;
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const std::uint64_t held = _index[slot];
    if (held == 0) {
      if (emptySlot != nullptr) *emptySlot = slot;
      return kNotFound;
    }
    // Differing tags rule the key out without a string comparison; equal tags still need one,
    // since hashes can collide.
    if ((held & kTagBits) != tag) continue;
    const std::size_t found = (held & kPositionBits) - 1;
    if (_entries[found].first == key) return found;
  }
}

// Does not look for the key, so it must not be in the index yet, and there must be a free slot.
void ValueMap::addToIndex(std::size_t position, std::uint64_t hash) {
  const std::size_t mask = _index.size() - 1;
  std::size_t slot = hash & mask;
  while (_index[slot] != 0) slot = (slot + 1) & mask;
  _index[slot] = (hash & kTagBits) | (position + 1);
}

// Needed whenever entries change position, since slots hold positions. At kLinearLimit or fewer it
// leaves the index empty, which returns the map to searching in order.
void ValueMap::rebuildIndex(std::size_t capacity) {
  _index.clear();
  if (capacity <= kLinearLimit) return;
  _index.assign(slotCountFor(capacity), 0);
  for (std::size_t i = 0; i < _entries.size(); ++i) addToIndex(i, hashKey(_entries[i].first));
}

// An existing key keeps its place and only its value changes; a new key goes last. The ninth entry
// brings the first index.
void ValueMap::set(std::string key, Value value) {
  if (_index.empty()) {
    const std::size_t found = position(key);
    if (found != kNotFound) {
      _entries[found].second = std::move(value);
      return;
    }
    _entries.emplace_back(std::move(key), std::move(value));
    if (_entries.size() > kLinearLimit) rebuildIndex(_entries.size());
    return;
  }
  const std::uint64_t hash = hashKey(key);
  std::size_t emptySlot = 0;
  const std::size_t found = indexedPosition(key, hash, &emptySlot);
  if (found != kNotFound) {
    _entries[found].second = std::move(value);
    return;
  }
  _entries.emplace_back(std::move(key), std::move(value));
  // Growing here keeps the index at most half full: with 32 slots the 17th entry makes 34 > 32,
  // and the rebuild gives 64. Otherwise the size after the append is the new entry's position plus
  // one, just what a slot holds.
  if (_entries.size() * 2 > _index.size()) {
    rebuildIndex(_entries.size());
  } else {
    // The search ended on the slot the new entry takes.
    _index[emptySlot] = (hash & kTagBits) | _entries.size();
  }
}

// Neither checks for a repeated key nor updates the index, so indexAppended() must follow before
// the map is searched or set() is used.
void ValueMap::append(std::string key, Value value) {
  _entries.emplace_back(std::move(key), std::move(value));
}

// Gives the result that set() would have given for each entry in turn: a=1, b=2, a=3 becomes a=3,
// b=2.
void ValueMap::indexAppended() {
  const std::size_t count = _entries.size();
  if (count <= kLinearLimit) {
    // Searched in order, as set() does: merged in place.
    _index.clear();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t earlier = 0;
      while (earlier < kept && _entries[earlier].first != _entries[i].first) ++earlier;
      if (earlier < kept) {
        _entries[earlier].second = std::move(_entries[i].second);
      } else {
        // Entries before kept are final; the check avoids moving an entry onto itself.
        if (kept != i) _entries[kept] = std::move(_entries[i]);
        ++kept;
      }
    }
    _entries.resize(kept);
    return;
  }
  _index.assign(slotCountFor(count), 0);
  const std::size_t mask = _index.size() - 1;
  std::vector<std::size_t> repeated;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t hash = hashKey(_entries[i].first);
    const std::uint64_t tag = hash & kTagBits;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      const std::uint64_t held = _index[slot];
      if (held == 0) {
        _index[slot] = tag | (i + 1);
        break;
      }
      if ((held & kTagBits) != tag) continue;
      const std::size_t earlier = (held & kPositionBits) - 1;
      if (_entries[earlier].first != _entries[i].first) continue;
      _entries[earlier].second = std::move(_entries[i].second);
      // Positions are added in rising order, which lets the compaction below walk this list with a
      // single cursor.
      repeated.push_back(i);
      break;
    }
  }
  if (repeated.empty()) return;
  // Rare: drop the entries whose value went to an earlier one of the same
  // key, then index what is left.
  std::size_t kept = 0;
  std::size_t next = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (next < repeated.size() && repeated[next] == i) {
      ++next;
      continue;
    }
    if (kept != i) _entries[kept] = std::move(_entries[i]);
    ++kept;
  }
  _entries.resize(kept);
  // Dropping entries shifted the later ones, so the slots filled above no longer match.
  rebuildIndex(kept);
}

// The pointer leads into the entry list, so adding or erasing entries can invalidate it.
const Value* ValueMap::find(std::string_view key) const {
  const std::size_t found = position(key);
  return found == kNotFound ? nullptr : &_entries[found].second;
}

bool ValueMap::erase(std::string_view key) {
  const std::size_t found = position(key);
  if (found == kNotFound) return false;
  _entries.erase(_entries.begin() + static_cast<std::ptrdiff_t>(found));
  // Entries after the erased one moved down by one, so their slots are out of date.
  rebuildIndex(_entries.size());
  return true;
}

// Order counts: the same pairs inserted in another order compare unequal.
bool ValueMap::operator==(const ValueMap& other) const { return _entries == other._entries; }

// Meant for reading, not parsing back: text is not quoted, so the text 1 and the number 1 look
// alike. A map prints like {a: 1, b: [2, 3]}.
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

// Snapshots of plain Values store these names as their state type and hand them to the decoder on
// loading, so a changed name would no longer match rows already written.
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
