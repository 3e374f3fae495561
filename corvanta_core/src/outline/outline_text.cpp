// The characters of an outline text and the changes of a list of names.
#include "corvanta_core/outline/parsed_outline.h"

#include "base/check.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace corvanta {

void OutlineText::setFar(const char* data, std::size_t size, Form form) {
  CHECK(size <= kSizeMask, "a text of {} characters", size);
  const std::uint64_t word = size | (static_cast<std::uint64_t>(form) << 56);
  std::memcpy(_bytes, &data, sizeof data);
  std::memcpy(_bytes + 8, &word, sizeof word);
}

void OutlineText::ownFar(std::string_view text) {
  char* characters = new char[text.size()];
  std::memcpy(characters, text.data(), text.size());
  setFar(characters, text.size(), Form::Heap);
}

void OutlineText::pop_back() {
  CHECK(!empty(), "pop_back on an empty text");
  if (form() == Form::Inside) {
    --_bytes[kInside];
    return;
  }
  setFar(farData(), farSize() - 1, form());
}

std::uint32_t OutlineNames::checkedSize(std::size_t size) {
  CHECK(size <= std::numeric_limits<std::uint32_t>::max(), "a list of {} names", size);
  return static_cast<std::uint32_t>(size);
}

void OutlineNames::own(const std::string_view* names, std::size_t size) {
  if (size == 0) return;
  _size = checkedSize(size);
  std::size_t characters = 0;
  for (std::size_t i = 0; i < size; ++i) characters += names[i].size();
  // The default alignment of the heap suits the views that start the block.
  void* block = ::operator new(size * sizeof(std::string_view) + characters);
  auto* views = static_cast<std::string_view*>(block);
  char* text = reinterpret_cast<char*>(views + size);
  for (std::size_t i = 0; i < size; ++i) {
    const std::string_view name = names[i];
    if (!name.empty()) std::memcpy(text, name.data(), name.size());
    new (views + i) std::string_view(text, name.size());
    text += name.size();
  }
  _names = views;
  _owned = true;
}

void OutlineNames::push_back(std::string_view name) {
  // One block for the names and the new one; the old block goes after, as
  // the name may be one of its own.
  std::vector<std::string_view> names(begin(), end());
  names.push_back(name);
  OutlineNames grown(names);
  *this = std::move(grown);
}

}  // namespace corvanta
