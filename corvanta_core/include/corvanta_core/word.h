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
#include <ostream>
#include <string>
#include <string_view>

namespace corvanta {

// Specialised beside each enum: `static constexpr std::array<std::string_view,
// N> kWords`, one word per enumerator before Unknown, in enumerator order.
template <typename E>
struct WordsOf;

// The enumerator for a word, or E::Unknown.
template <typename E>
constexpr E enumFromText(std::string_view text) {
  const auto& words = WordsOf<E>::kWords;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == text) return static_cast<E>(i);
  }
  return E::Unknown;
}

// The word of a known enumerator; "" for Unknown.
template <typename E>
constexpr std::string_view enumText(E value) {
  const auto& words = WordsOf<E>::kWords;
  const auto index = static_cast<std::size_t>(value);
  return index < words.size() ? words[index] : std::string_view();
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
    if (out._id == E::Unknown) out._unknown = std::string(text);
    return out;
  }

  E id() const { return _id; }
  // Lets a Word stand where the enum is expected (switch, comparisons).
  operator E() const { return _id; }  // NOLINT(google-explicit-constructor)
  bool isKnown() const { return _id != E::Unknown; }
  // The word as stored: the table's word, or the unknown word as it was read.
  std::string_view text() const { return isKnown() ? enumText(_id) : std::string_view(_unknown); }
  std::string str() const { return std::string(text()); }

  bool operator==(E other) const { return _id == other; }
  bool operator==(const Word&) const = default;
  // Words are compared as enumerators, never as text.
  bool operator==(const char*) const = delete;

  friend std::ostream& operator<<(std::ostream& out, const Word& word) {
    return out << word.text();
  }

 private:
  E _id = E::Unknown;
  std::string _unknown;
};

}  // namespace corvanta
