#pragma once
// Texts kept together in a few large blocks, each handed back as a view.
// A view stays valid as long as the pool that made it, also when the pool is
// moved: the blocks stay where they are. Meant for a reading that owns all
// its texts at the cost of a few allocations instead of one per text.
//
// Threading: use from one thread; the kept texts may be read from any
// thread once the pool is no longer changed.

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace corvanta::detail {

class TextPool {
 public:
  TextPool() = default;
  // The moved-from pool is empty, and the views of the other stay valid.
  TextPool(TextPool&& other) noexcept;
  TextPool& operator=(TextPool&& other) noexcept;
  // Views would point into the other pool's blocks.
  TextPool(const TextPool&) = delete;
  TextPool& operator=(const TextPool&) = delete;

  // A copy of the text, kept in the pool. The empty text needs no room.
  std::string_view keep(std::string_view text);

  // Builds one text from pieces, kept in the pool once finished; the pieces
  // stay together in one block. While a text is being built, the pool
  // keeps nothing else.
  void begin();
  void append(std::string_view piece);
  void append(char c);
  // The text appended since begin() (possibly empty).
  std::string_view finish();

  // The characters kept, the texts given up by a finish() included.
  std::size_t size() const { return _kept; }

 private:
  // Makes room for `size` more characters after the text being built,
  // moving that text to a new block when the current one is full.
  void reserve(std::size_t size);

  std::vector<std::unique_ptr<char[]>> _blocks;
  // The current block: its first free character and its end.
  char* _free = nullptr;
  char* _end = nullptr;
  // The start of the text being built, or null.
  char* _building = nullptr;
  std::size_t _kept = 0;
};

}  // namespace corvanta::detail
