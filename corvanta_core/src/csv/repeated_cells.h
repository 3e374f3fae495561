#pragma once
// The cell texts a column scan has already accepted, so that a text met
// again (a choice or a state on every row) is not normalised and checked
// once more. Holds views into the cells; keeps the first few distinct texts
// only, since a column with many distinct texts is no choice anyway.
//
// Threading: a value on one thread.

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

namespace corvanta::detail {

class RepeatedCells {
 public:
  bool seen(std::string_view cell) const {
    return std::find(_cells.begin(), _cells.end(), cell) != _cells.end();
  }
  void add(std::string_view cell) {
    if (_cells.size() < kKept) _cells.push_back(cell);
  }

 private:
  static constexpr std::size_t kKept = 32;
  std::vector<std::string_view> _cells;
};

}  // namespace corvanta::detail
