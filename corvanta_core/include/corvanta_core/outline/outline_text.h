#pragma once
// The texts and lists of names that the outline reader's records hold
// (parsed_outline.h). A record holds many of them and a large reading many
// records, so each is sixteen bytes: a text is a view into the reading's
// pool or its own characters, short ones inside; a list of names is a
// pointer and a count.
//
// Threading: plain values.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/index_iterator.h"

namespace corvanta {

// A text of a reading: a view into the reading's pool of texts, or its own
// characters when set from a string (as records made by hand are), kept
// inside when short as a string keeps them. Sixteen bytes: a record holds
// several.
class OutlineText {
  // What joins with a text: a string, a view or characters.
  template <typename T>
  static constexpr bool TextLike =
      std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, OutlineText>;

 public:
  OutlineText() = default;
  OutlineText(std::string_view text) { own(text); }                              // NOLINT
  OutlineText(const std::string& text) : OutlineText(std::string_view(text)) {}  // NOLINT
  OutlineText(const char* text) : OutlineText(std::string_view(text)) {}         // NOLINT
  // A view of characters the reading's pool keeps; they must outlive it.
  static OutlineText inPool(std::string_view kept) {
    OutlineText out;
    out.setFar(kept.data(), kept.size(), Form::View);
    return out;
  }
  // A copy owns its characters: a record copied out of a reading outlives it.
  OutlineText(const OutlineText& other) { own(other.view()); }
  OutlineText& operator=(const OutlineText& other) {
    if (this != &other) *this = OutlineText(other);
    return *this;
  }
  OutlineText(OutlineText&& other) noexcept { take(other); }
  OutlineText& operator=(OutlineText&& other) noexcept {
    if (this == &other) return *this;
    release();
    take(other);
    return *this;
  }
  ~OutlineText() { release(); }

  std::string_view view() const {
    if (form() == Form::Inside) return {_bytes, static_cast<unsigned char>(_bytes[kInside])};
    return {farData(), farSize()};
  }
  operator std::string_view() const { return view(); }          // NOLINT
  operator std::string() const { return std::string(view()); }  // NOLINT
  std::size_t size() const { return view().size(); }
  bool empty() const { return size() == 0; }
  const char* data() const { return view().data(); }
  char front() const { return view().front(); }
  char back() const { return view().back(); }
  void pop_back();
  friend bool operator==(const OutlineText& a, const OutlineText& b) {
    return a.view() == b.view();
  }
  friend bool operator==(const OutlineText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const OutlineText& a, const char* b) { return a.view() == b; }
  friend bool operator==(const OutlineText& a, const std::string& b) {
    return a.view() == std::string_view(b);
  }
  friend auto operator<=>(const OutlineText& a, const OutlineText& b) {
    return a.view() <=> b.view();
  }
  friend auto operator<=>(const OutlineText& a, std::string_view b) { return a.view() <=> b; }
  // Joined with strings as a string is.
  friend std::string operator+(const OutlineText& a, const OutlineText& b) {
    return std::string(a.view()).append(b.view());
  }
  template <typename T>
  requires TextLike<T>
  friend std::string operator+(const T& a, const OutlineText& b) {
    return std::string(std::string_view(a)).append(b.view());
  }
  template <typename T>
  requires TextLike<T>
  friend std::string operator+(const OutlineText& a, const T& b) {
    return std::string(a.view()).append(std::string_view(b));
  }
  friend std::string operator+(char a, const OutlineText& b) {
    return std::string(1, a).append(b.view());
  }
  friend std::string operator+(const OutlineText& a, char b) { return std::string(a.view()) + b; }
  friend std::ostream& operator<<(std::ostream& out, const OutlineText& t) {
    return out << t.view();
  }

 private:
  // Where the characters are: the pool's (a view), on the heap for this
  // text, or inside it. The form is the last byte; a view or a heap text
  // keeps its pointer in the first eight bytes and its size in the next
  // seven, a text inside keeps its characters first and their count in byte
  // kInside.
  enum class Form : unsigned char { View = 0, Heap = 1, Inside = 2 };
  static constexpr std::size_t kInside = 14;
  static constexpr std::uint64_t kSizeMask = (std::uint64_t{1} << 56) - 1;

  Form form() const { return static_cast<Form>(_bytes[15]); }
  const char* farData() const {
    const char* data = nullptr;
    std::memcpy(&data, _bytes, sizeof data);
    return data;
  }
  std::size_t farSize() const {
    std::uint64_t word = 0;
    std::memcpy(&word, _bytes + 8, sizeof word);
    return static_cast<std::size_t>(word & kSizeMask);
  }
  void setFar(const char* data, std::size_t size, Form form);
  // A copy of the text: inside when short, as most names are, else on the
  // heap (ownFar).
  void own(std::string_view text) {
    if (text.size() > kInside) return ownFar(text);
    const std::size_t size = text.copy(_bytes, text.size());
    _bytes[kInside] = static_cast<char>(size);
    _bytes[15] = static_cast<char>(Form::Inside);
  }
  void ownFar(std::string_view text);
  void release() {
    if (form() == Form::Heap) delete[] farData();
  }
  // Takes the other's characters; the other is left empty.
  void take(OutlineText& other) {
    std::memcpy(_bytes, other._bytes, sizeof _bytes);
    std::memset(other._bytes, 0, sizeof other._bytes);
  }

  alignas(8) char _bytes[16] = {};
};

// A list of names of a reading (a choice's options, states, columns, the
// fields a transition requires): views into the reading's pool, or a block
// of its own when set from strings, copied or changed. It reads like a
// vector of strings whose items are views. Sixteen bytes: a record holds
// several.
class OutlineNames {
 public:
  // Walks the names in order; an item is a view of the name.
  using Iterator = base::IndexIterator<OutlineNames, std::string_view>;
  using value_type = std::string_view;
  using iterator = Iterator;
  using const_iterator = Iterator;

  OutlineNames() = default;
  OutlineNames(const std::vector<std::string>& names)  // NOLINT
      : OutlineNames(std::vector<std::string_view>(names.begin(), names.end())) {}
  OutlineNames(std::initializer_list<std::string> names)
      : OutlineNames(std::vector<std::string_view>(names.begin(), names.end())) {}
  // The `size` names the reading's pool keeps; they must outlive it.
  static OutlineNames inPool(const std::string_view* names, std::size_t size) {
    OutlineNames out;
    out._names = names;
    out._size = checkedSize(size);
    return out;
  }
  // A copy owns its names: a record copied out of a reading outlives it.
  OutlineNames(const OutlineNames& other) { own(other._names, other._size); }
  OutlineNames& operator=(const OutlineNames& other) {
    if (this != &other) *this = OutlineNames(other);
    return *this;
  }
  OutlineNames(OutlineNames&& other) noexcept { take(other); }
  OutlineNames& operator=(OutlineNames&& other) noexcept {
    if (this == &other) return *this;
    release();
    take(other);
    return *this;
  }
  ~OutlineNames() { release(); }

  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }
  std::size_t size() const { return _size; }
  bool empty() const { return _size == 0; }
  // Whether the names are the pool's (not the list's own).
  bool isPooled() const { return _names != nullptr && !_owned; }
  std::string_view operator[](std::size_t i) const { return _names[i]; }
  std::string_view front() const { return (*this)[0]; }
  std::string_view back() const { return (*this)[size() - 1]; }
  void push_back(std::string_view name);
  operator std::vector<std::string>() const {  // NOLINT
    return std::vector<std::string>(begin(), end());
  }

  friend bool operator==(const OutlineNames& a, const OutlineNames& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const OutlineNames& a, const std::vector<std::string>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend std::ostream& operator<<(std::ostream& out, const OutlineNames& names) {
    out << "{";
    for (std::size_t i = 0; i < names.size(); ++i)
      out << (i ? ", " : " ") << '"' << names[i] << '"';
    return out << (names.empty() ? "}" : " }");
  }

 private:
  explicit OutlineNames(const std::vector<std::string_view>& names) {
    own(names.data(), names.size());
  }
  static std::uint32_t checkedSize(std::size_t size);
  // Makes the list's own block: the views, then the characters they view.
  void own(const std::string_view* names, std::size_t size);
  void release() {
    if (_owned) ::operator delete(const_cast<std::string_view*>(_names));
  }
  // Takes the other's names; the other is left empty.
  void take(OutlineNames& other) {
    _names = std::exchange(other._names, nullptr);
    _size = std::exchange(other._size, 0);
    _owned = std::exchange(other._owned, false);
  }

  // The views of the names: the pool's, or the first part of the list's own
  // block when `_owned`; null when there are none.
  const std::string_view* _names = nullptr;
  std::uint32_t _size = 0;
  bool _owned = false;
};

}  // namespace corvanta
