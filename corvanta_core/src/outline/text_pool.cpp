/*
 * Hands out room by moving one pointer through the current block, so a kept text is never moved or
 * freed singly. Keeping a text, building one and making room for objects or names share `_free`
 * and `_end`, and reserve() is where a new block comes from. Between begin() and finish() the
 * stretch from `_building` to `_free` is the unfinished text; the other calls that take room there
 * check that none is open, as they would write into it. The arena has blocks of its own.
 */
#include "outline/text_pool.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "base/check.h"

namespace corvanta::detail {
namespace {

// A block holds the texts of a few hundred lines; a longer text gets a
// block of its own size.
constexpr std::size_t kBlockSize = 16 * 1024;
// The arena's first block; each next one is larger.
constexpr std::size_t kArenaBlockSize = 32 * 1024;

}  // namespace

TextPool::TextPool(TextPool&& other) noexcept
    : _blocks(std::move(other._blocks)),
      _arena(std::move(other._arena)),
      _free(std::exchange(other._free, nullptr)),
      _end(std::exchange(other._end, nullptr)),
      _building(std::exchange(other._building, nullptr)),
      _kept(std::exchange(other._kept, 0)) {
  other._blocks.clear();
}

TextPool& TextPool::operator=(TextPool&& other) noexcept {
  // Assigning a pool to itself would otherwise clear `_blocks` below and free its texts.
  if (this == &other) return *this;
  // The blocks held so far are freed here, which ends the views this pool gave out before.
  _blocks = std::move(other._blocks);
  other._blocks.clear();
  _arena = std::move(other._arena);
  _free = std::exchange(other._free, nullptr);
  _end = std::exchange(other._end, nullptr);
  _building = std::exchange(other._building, nullptr);
  _kept = std::exchange(other._kept, 0);
  return *this;
}

void TextPool::reserve(std::size_t size) {
  // In a new or moved-from pool both pointers are null, so the room is 0 and the first request
  // makes a block.
  if (static_cast<std::size_t>(_end - _free) >= size) return;
  const std::size_t started = _building ? static_cast<std::size_t>(_free - _building) : 0;
  // Doubling keeps the copying low while a text grows: 10000 characters started and 7000 more
  // wanted give a block of 34000.
  const std::size_t length = std::max(kBlockSize, 2 * (started + size));
  auto block = std::make_unique_for_overwrite<char[]>(length);
  // Only the unfinished text moves; finished ones stay in the old block, which `_blocks` still
  // owns.
  if (started > 0) std::memcpy(block.get(), _building, started);
  if (_building) _building = block.get();
  _free = block.get() + started;
  _end = block.get() + length;
  _blocks.push_back(std::move(block));
}

std::string_view TextPool::keepOther(std::string_view text) {
  CHECK(!_building, "a text is kept while another is being built");
  if (text.empty()) return {};
  reserve(text.size());
  std::memcpy(_free, text.data(), text.size());
  const std::string_view kept(_free, text.size());
  _free += text.size();
  _kept += text.size();
  return kept;
}

void TextPool::begin() {
  CHECK(!_building, "a text is begun while another is being built");
  // Room for one character makes `_free` non-null, as a null `_building` means that no text is
  // open.
  reserve(1);
  _building = _free;
}

void TextPool::append(std::string_view piece) {
  CHECK(_building, "a piece is appended to no text");
  reserve(piece.size());
  if (piece.empty()) return;
  std::memcpy(_free, piece.data(), piece.size());
  _free += piece.size();
}

void TextPool::append(char c) {
  CHECK(_building, "a piece is appended to no text");
  reserve(1);
  *_free++ = c;
}

void* TextPool::allocate(std::size_t size, std::size_t alignment) {
  CHECK(!_building, "room is made while a text is being built");
  if (size == 0) return nullptr;
  reserve(size + alignment - 1);
  const auto at = reinterpret_cast<std::uintptr_t>(_free);
  // With alignment 8 and an address 3 past a multiple of 8, the skip is 5; the outer remainder
  // turns 8 into 0 for an aligned address.
  const std::size_t skip = (alignment - at % alignment) % alignment;
  void* room = _free + skip;
  _free += skip + size;
  return room;
}

OutlineNames TextPool::keepNames(const OutlineNames& names) {
  const std::size_t count = names.size();
  if (count == 0) return {};
  CHECK(!_building, "names are kept while a text is being built");
  // The views first, then the characters they view: room for all at once.
  std::size_t characters = 0;
  for (std::size_t i = 0; i < count; ++i) characters += names[i].size();
  const std::size_t views = count * sizeof(std::string_view);
  // Nothing may reserve after this: `kept` and `text` both point into the block it settles.
  reserve(views + alignof(std::string_view) - 1 + characters);
  const auto at = reinterpret_cast<std::uintptr_t>(_free);
  _free += (alignof(std::string_view) - at % alignof(std::string_view)) % alignof(std::string_view);
  auto* kept = reinterpret_cast<std::string_view*>(_free);
  char* text = _free + views;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view name = names[i];
    if (!name.empty()) std::memcpy(text, name.data(), name.size());
    new (kept + i) std::string_view(text, name.size());
    text += name.size();
  }
  _free = text;
  _kept += characters;
  return OutlineNames::inPool(kept, count);
}

std::pmr::memory_resource* TextPool::arena() {
  // Held by pointer, so the resource keeps its address for the lists using it when the pool is
  // moved.
  if (!_arena) _arena = std::make_unique<std::pmr::monotonic_buffer_resource>(kArenaBlockSize);
  return _arena.get();
}

std::string_view TextPool::finish() {
  CHECK(_building, "no text is being built");
  const std::string_view built(_building, static_cast<std::size_t>(_free - _building));
  _building = nullptr;
  _kept += built.size();
  return built;
}

}  // namespace corvanta::detail
