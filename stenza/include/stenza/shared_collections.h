#pragma once
// Immutable collections for run state. A state change builds a new
// collection only for what it touches and shares every other one, so that
// applying an event costs what the event changes, not the size of the run.
//
// - OrderedMap<V>: text keys in insertion order; with() replaces a present
//   key in its place, without() of an absent key gives an equal map.
// - OrderedSet: texts in insertion order, each once.
// - GrowingList<T>: a list that only grows at its end. Appending to the
//   newest view of a buffer extends the shared buffer in place (older views
//   keep seeing their own prefix), so a run's history grows in amortised
//   constant time while every earlier state stays unchanged.
//
// Threading: views are immutable, but GrowingList views of one buffer must
// stay on one thread (an append may extend the buffer they share).

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace stenza {

template <typename V>
class OrderedMap {
 public:
  using Entry = std::pair<std::string, V>;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<Entry> entries) : _entries(entries) {}

  // nullptr when absent.
  const V* find(std::string_view key) const {
    for (const Entry& entry : _entries) {
      if (entry.first == key) return &entry.second;
    }
    return nullptr;
  }
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  std::size_t size() const { return _entries.size(); }
  bool empty() const { return _entries.empty(); }
  auto begin() const { return _entries.begin(); }
  auto end() const { return _entries.end(); }

  // A copy with the key set; a present key keeps its place.
  OrderedMap with(std::string key, V value) const {
    OrderedMap copy = *this;
    copy.set(std::move(key), std::move(value));
    return copy;
  }
  // A copy without the key.
  OrderedMap without(std::string_view key) const {
    OrderedMap copy;
    copy._entries.reserve(_entries.size());
    for (const Entry& entry : _entries) {
      if (entry.first != key) copy._entries.push_back(entry);
    }
    return copy;
  }
  // Building only: sets the key in place or appends it.
  void set(std::string key, V value) {
    for (Entry& entry : _entries) {
      if (entry.first == key) {
        entry.second = std::move(value);
        return;
      }
    }
    _entries.emplace_back(std::move(key), std::move(value));
  }

  bool operator==(const OrderedMap&) const = default;

 private:
  std::vector<Entry> _entries;
};

class OrderedSet {
 public:
  OrderedSet() = default;
  OrderedSet(std::initializer_list<std::string> items) {
    for (const std::string& item : items) insert(item);
  }

  bool contains(std::string_view item) const {
    return std::find(_items.begin(), _items.end(), item) != _items.end();
  }
  std::size_t size() const { return _items.size(); }
  bool empty() const { return _items.empty(); }
  auto begin() const { return _items.begin(); }
  auto end() const { return _items.end(); }
  const std::vector<std::string>& items() const { return _items; }

  OrderedSet with(std::string item) const {
    OrderedSet copy = *this;
    copy.insert(std::move(item));
    return copy;
  }
  OrderedSet without(std::string_view item) const {
    OrderedSet copy;
    for (const std::string& present : _items) {
      if (present != item) copy._items.push_back(present);
    }
    return copy;
  }
  // Building only: appends the item unless present.
  void insert(std::string item) {
    if (!contains(item)) _items.push_back(std::move(item));
  }

  bool operator==(const OrderedSet&) const = default;

 private:
  std::vector<std::string> _items;
};

template <typename T>
class GrowingList {
 public:
  GrowingList() : _buffer(std::make_shared<std::vector<T>>()) {}
  explicit GrowingList(std::vector<T> items)
      : _buffer(std::make_shared<std::vector<T>>(std::move(items))), _size(_buffer->size()) {}

  std::size_t size() const { return _size; }
  bool empty() const { return _size == 0; }
  const T& operator[](std::size_t index) const { return (*_buffer)[index]; }
  // Iterators stay valid until this list's buffer is appended to.
  auto begin() const { return _buffer->cbegin(); }
  auto end() const { return _buffer->cbegin() + static_cast<std::ptrdiff_t>(_size); }
  std::vector<T> toVector() const { return std::vector<T>(begin(), end()); }

  // This list with the item added at the end.
  GrowingList appended(T item) const {
    if (_buffer->size() == _size) {
      _buffer->push_back(std::move(item));
      return GrowingList(_buffer, _size + 1);
    }
    auto copy = std::make_shared<std::vector<T>>(begin(), end());
    copy->push_back(std::move(item));
    return GrowingList(copy, _size + 1);
  }

  bool operator==(const GrowingList& other) const {
    return _size == other._size && std::equal(begin(), end(), other.begin());
  }

 private:
  GrowingList(std::shared_ptr<std::vector<T>> buffer, std::size_t size)
      : _buffer(std::move(buffer)), _size(size) {}

  std::shared_ptr<std::vector<T>> _buffer;
  std::size_t _size = 0;
};

}  // namespace stenza
