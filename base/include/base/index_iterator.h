#pragma once
// An iterator over a container whose items are read by index and handed out
// by value, `(*owner)[at]`: for containers that do not store their items as
// such (views made on reading, rows converted when asked for).
//
// Threading: as the container it reads.

#include <cstddef>
#include <iterator>

namespace base {

template <typename Owner, typename Value, typename Category = std::forward_iterator_tag>
class IndexIterator {
 public:
  using iterator_category = Category;
  using value_type = Value;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = Value;

  IndexIterator() = default;
  IndexIterator(const Owner* owner, std::size_t at) : _owner(owner), _at(at) {}
  Value operator*() const { return (*_owner)[_at]; }
  IndexIterator& operator++() {
    ++_at;
    return *this;
  }
  IndexIterator operator++(int) {
    IndexIterator before = *this;
    ++_at;
    return before;
  }
  bool operator==(const IndexIterator& other) const { return _at == other._at; }

 private:
  const Owner* _owner = nullptr;
  std::size_t _at = 0;
};

}  // namespace base
