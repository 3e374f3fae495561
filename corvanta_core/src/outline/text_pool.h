#pragma once
// Texts kept together in a few large blocks, each handed back as a view.
// A view stays valid as long as the pool that made it, also when the pool is
// moved: the blocks stay where they are. Meant for a reading that owns all
// its texts at the cost of a few allocations instead of one per text. Beside
// the texts, an arena gives the reading's lists of records their room, all
// of it freed at once with the pool.
//
// Threading: use from one thread; the kept texts may be read from any
// thread once the pool is no longer changed.

#include <cstddef>
#include <cstring>
#include <memory>
#include <memory_resource>
#include <string_view>
#include <vector>

#include "corvanta_core/outline/parsed_outline.h"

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
  std::string_view keep(std::string_view text) {
    const std::size_t size = text.size();
    // Most texts are short and fit the current block.
    if (size - 1 < kShortText && static_cast<std::size_t>(_end - _free) >= size && !_building) {
      char* const kept = _free;
      std::memcpy(kept, text.data(), size);
      _free += size;
      _kept += size;
      return {kept, size};
    }
    return keepOther(text);
  }

  // Builds one text from pieces, kept in the pool once finished; the pieces
  // stay together in one block. While a text is being built, the pool
  // keeps nothing else.
  void begin();
  void append(std::string_view piece);
  void append(char c);
  // The text appended since begin() (possibly empty).
  std::string_view finish();

  // Room for `count` objects of `T`, not built; it lives as long as the pool.
  // For objects whose destructors need not run (views into the pool).
  template <typename T>
  T* room(std::size_t count) {
    return static_cast<T*>(allocate(count * sizeof(T), alignof(T)));
  }

  // The names kept in the pool, each as a text of the pool.
  OutlineNames keepNames(const OutlineNames& names);

  // Room for the lists of a reading's records, freed only with the pool
  // (a list's giving back its room frees nothing). Lives as long as the
  // pool, also when the pool is moved; made at the first call.
  std::pmr::memory_resource* arena();

  // The characters kept, the texts given up by a finish() included.
  std::size_t size() const { return _kept; }

 private:
  // The longest text keep() copies itself.
  static constexpr std::size_t kShortText = 32;

  // keep() for the empty text, a long one, one that needs a new block,
  // or one asked for while a text is being built (a fault).
  std::string_view keepOther(std::string_view text);
  // Makes room for `size` more characters after the text being built,
  // moving that text to a new block when the current one is full.
  void reserve(std::size_t size);
  // Aligned room of `size` bytes in the current block.
  void* allocate(std::size_t size, std::size_t alignment);

  std::vector<std::unique_ptr<char[]>> _blocks;
  std::unique_ptr<std::pmr::monotonic_buffer_resource> _arena;
  // The current block: its first free character and its end.
  char* _free = nullptr;
  char* _end = nullptr;
  // The start of the text being built, or null.
  char* _building = nullptr;
  std::size_t _kept = 0;
};

}  // namespace corvanta::detail
