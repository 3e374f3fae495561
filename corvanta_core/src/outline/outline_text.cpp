// The characters of an outline text and the changes of a list of names.
#include "corvanta_core/outline/parsed_outline.h"

#include "base/check.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace corvanta {

void OutlineText::setFar(const char* data, std::size_t size, Form form) {
  CHECK(size <= kSizeMask, "a text of {} characters", size);
  const std::uint64_t word = size | (static_cast<std::uint64_t>(form) << 56);
  std::memcpy(_bytes, &data, sizeof data);
  std::memcpy(_bytes + 8, &word, sizeof word);
}

void OutlineText::own(std::string_view text) {
  if (text.size() <= kInside) {
    if (!text.empty()) std::memcpy(_bytes, text.data(), text.size());
    _bytes[kInside] = static_cast<char>(text.size());
    _bytes[15] = static_cast<char>(Form::Inside);
    return;
  }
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

void OutlineNames::push_back(std::string name) {
  // The pool's names become the list's own before it changes.
  if (_pooled) {
    _owned.assign(begin(), end());
    _pooled = nullptr;
    _pooledSize = 0;
  }
  _owned.push_back(std::move(name));
}

}  // namespace corvanta
