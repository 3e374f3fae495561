#pragma once
// Kinds that the model stores as words (a field's type, an entity's kind, a
// formula node's kind) are enum classes; Word<E> holds one of them as the
// model reads it: a known enumerator, or, for a word this version does not
// know, the enumerator Unknown together with the word exactly as it stood.
// A model with an unknown word is written back unchanged, and validation can
// name the word in its message.
//
// Each enum E ends in `Unknown` and has one table of words, `WordsOf<E>::kWords`,
// indexed by the enumerator; fromText and text() are the only places that
// turn words into enumerators and back. Code compares enumerators; comparing
// a Word with a string literal does not compile.
//
// Threading: plain values.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "base/word_table.h"

namespace corvanta {

// Specialised beside each enum: `static constexpr std::array<std::string_view,
// N> kWords`, one word per enumerator before Unknown, in enumerator order.
template <typename E>
struct WordsOf;

// The enumerator for a word, or E::Unknown.
template <typename E>
constexpr E enumFromText(std::string_view text) {
  return base::valueOfWord(WordsOf<E>::kWords, text, E::Unknown);
}

// The word of a known enumerator; "" for Unknown.
template <typename E>
constexpr std::string_view enumText(E value) {
  return base::wordOf(WordsOf<E>::kWords, value);
}

template <typename E>
class Word {
 public:
  // Unknown with an empty word, as a part read from no text at all.
  Word() = default;
  // A known kind. Implicit so that code can pass and return enumerators.
  Word(E known) : _id(known) {}  // NOLINT(google-explicit-constructor)

  static Word fromText(std::string_view text) {
    Word out(enumFromText<E>(text));
    if (out._id == E::Unknown) out.keepUnknown(text);
    return out;
  }

  // A copy keeps its own copy of an unknown word.
  Word(const Word& other) : _id(other._id) { keepUnknown(other.unknown()); }
  Word& operator=(const Word& other) {
    if (this != &other) *this = Word(other);
    return *this;
  }
  Word(Word&& other) noexcept
      : _id(other._id),
        _size(std::exchange(other._size, 0)),
        _unknown(std::exchange(other._unknown, nullptr)) {}
  Word& operator=(Word&& other) noexcept {
    if (this == &other) return *this;
    delete[] _unknown;
    _id = other._id;
    _size = std::exchange(other._size, 0);
    _unknown = std::exchange(other._unknown, nullptr);
    return *this;
  }
  ~Word() { delete[] _unknown; }

  E id() const { return _id; }
  // Lets a Word stand where the enum is expected (switch, comparisons).
  operator E() const { return _id; }  // NOLINT(google-explicit-constructor)
  bool isKnown() const { return _id != E::Unknown; }
  // The word as stored: the table's word, or the unknown word as it was read.
  std::string_view text() const { return isKnown() ? enumText(_id) : unknown(); }
  std::string str() const { return std::string(text()); }

  bool operator==(E other) const { return _id == other; }
  bool operator==(const Word& other) const {
    return _id == other._id && unknown() == other.unknown();
  }
  // Words are compared as enumerators, never as text.
  bool operator==(const char*) const = delete;

  friend std::ostream& operator<<(std::ostream& out, const Word& word) {
    return out << word.text();
  }

 private:
  std::string_view unknown() const { return {_unknown, _size}; }
  // Keeps a copy of the word (none for the empty word); the word kept
  // before, if any, is already gone.
  void keepUnknown(std::string_view text) {
    if (text.empty()) return;
    // A word of more than 4 GiB cannot be held: refused, never cut.
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("word");
    _unknown = new char[text.size()];
    std::memcpy(_unknown, text.data(), text.size());
    _size = static_cast<std::uint32_t>(text.size());
  }

  // Records hold many words: the enumerator and, only for an unknown word,
  // its characters on the heap, in sixteen bytes.
  E _id = E::Unknown;
  std::uint32_t _size = 0;
  char* _unknown = nullptr;
};

}  // namespace corvanta
