#pragma once
// The optional forms of the outline records' texts and lists of names
// (outline_text.h). OptionalText and OptionalNames read like std::optional
// of a text or a list but keep their absence in spare bytes of the value, in
// sixteen bytes: a std::optional would add eight, and a large reading holds
// many of them.
//
// Threading: plain values.

#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "corvanta_core/outline/outline_text.h"

namespace corvanta {

// An outline text or none, as std::optional<OutlineText> reads, in the
// sixteen bytes of the text: none is a form of the text of its own. A copy
// owns its characters as a text's copy does; a text moved out of leaves an
// empty text, and none moved out of stays none, as with std::optional.
class OptionalText {
  // What a text is made from: a string, a view or characters.
  template <typename T>
  static constexpr bool TextLike =
      std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, OutlineText> &&
      !std::is_same_v<T, OptionalText>;

 public:
  using value_type = OutlineText;

  OptionalText() noexcept { _text.markAbsent(); }
  OptionalText(std::nullopt_t) noexcept : OptionalText() {}              // NOLINT
  OptionalText(const OutlineText& text) : _text(text) {}                 // NOLINT
  OptionalText(OutlineText&& text) noexcept : _text(std::move(text)) {}  // NOLINT
  template <typename T>
  requires TextLike<T> OptionalText(const T& text) : _text(std::string_view(text)) {}  // NOLINT
  // A text of a std::optional of a string or a view, none for none.
  template <typename T>
  requires std::is_convertible_v<const T&, std::string_view> OptionalText(
      const std::optional<T>& text) {  // NOLINT
    if (text) {
      _text.own(std::string_view(*text));
    } else {
      _text.markAbsent();
    }
  }
  OptionalText(const OptionalText& other) {
    if (other) {
      _text.own(other._text.view());
    } else {
      _text.markAbsent();
    }
  }
  OptionalText& operator=(const OptionalText& other) {
    if (this != &other) *this = OptionalText(other);
    return *this;
  }
  OptionalText(OptionalText&& other) noexcept { take(other); }
  OptionalText& operator=(OptionalText&& other) noexcept {
    if (this == &other) return *this;
    _text.release();
    take(other);
    return *this;
  }
  OptionalText& operator=(std::nullopt_t) noexcept {
    reset();
    return *this;
  }
  ~OptionalText() = default;

  bool has_value() const { return !_text.isAbsent(); }
  explicit operator bool() const { return has_value(); }
  // As a std::optional<OutlineText> turns into one of a string.
  operator std::optional<std::string>() const {  // NOLINT
    if (!has_value()) return std::nullopt;
    return std::string(_text.view());
  }
  // Preconditions of these three: a text is held.
  const OutlineText& operator*() const { return _text; }
  OutlineText& operator*() { return _text; }
  const OutlineText* operator->() const { return &_text; }
  OutlineText* operator->() { return &_text; }
  // The text held; throws std::bad_optional_access when there is none.
  const OutlineText& value() const {
    if (!has_value()) throw std::bad_optional_access();
    return _text;
  }
  OutlineText& value() {
    if (!has_value()) throw std::bad_optional_access();
    return _text;
  }
  template <typename U>
  OutlineText value_or(U&& fallback) const {
    return has_value() ? _text : OutlineText(std::forward<U>(fallback));
  }
  void reset() noexcept {
    _text.release();
    _text.markAbsent();
  }
  template <typename... Args>
  OutlineText& emplace(Args&&... args) {
    _text = OutlineText(std::forward<Args>(args)...);
    return _text;
  }

  friend bool operator==(const OptionalText& a, const OptionalText& b) {
    if (!a || !b) return !a && !b;
    return a._text.view() == b._text.view();
  }
  friend bool operator==(const OptionalText& a, std::nullopt_t) { return !a; }
  friend bool operator==(const OptionalText& a, const OutlineText& b) {
    return a && a._text.view() == b.view();
  }
  template <typename T>
  requires TextLike<T>
  friend bool operator==(const OptionalText& a, const T& b) {
    return a && a._text.view() == std::string_view(b);
  }
  // As a test prints a std::optional: "(nullopt)" or the text in brackets.
  friend std::ostream& operator<<(std::ostream& out, const OptionalText& text) {
    if (!text) return out << "(nullopt)";
    return out << '(' << text._text.view() << ')';
  }

 private:
  // Takes the other's text; the other is left an empty text, or none when
  // it held none.
  void take(OptionalText& other) {
    _text.take(other._text);
    if (!has_value()) other._text.markAbsent();
  }

  OutlineText _text;
};

// A list of names or none, as std::optional<OutlineNames> reads, in the
// sixteen bytes of the list: none is a flag in the list's spare bytes. A
// copy owns its names; a list moved out of leaves an empty list, and none
// moved out of stays none.
class OptionalNames {
 public:
  using value_type = OutlineNames;

  OptionalNames() noexcept { _names._absent = true; }
  OptionalNames(std::nullopt_t) noexcept : OptionalNames() {}                 // NOLINT
  OptionalNames(const OutlineNames& names) : _names(names) {}                 // NOLINT
  OptionalNames(OutlineNames&& names) noexcept : _names(std::move(names)) {}  // NOLINT
  OptionalNames(const std::vector<std::string>& names) : _names(names) {}     // NOLINT
  OptionalNames(std::initializer_list<std::string> names) : _names(names) {}
  OptionalNames(const OptionalNames& other) {
    if (!other) {
      _names._absent = true;
      return;
    }
    _names.own(other._names._names, other._names._size);
  }
  OptionalNames& operator=(const OptionalNames& other) {
    if (this != &other) *this = OptionalNames(other);
    return *this;
  }
  OptionalNames(OptionalNames&& other) noexcept : _names(std::move(other._names)) {
    _names._absent = other._names._absent;
  }
  OptionalNames& operator=(OptionalNames&& other) noexcept {
    if (this == &other) return *this;
    _names = std::move(other._names);
    _names._absent = other._names._absent;
    return *this;
  }
  OptionalNames& operator=(std::nullopt_t) noexcept {
    reset();
    return *this;
  }
  ~OptionalNames() = default;

  bool has_value() const { return !_names._absent; }
  explicit operator bool() const { return has_value(); }
  // Preconditions of these three: a list is held.
  const OutlineNames& operator*() const { return _names; }
  OutlineNames& operator*() { return _names; }
  const OutlineNames* operator->() const { return &_names; }
  OutlineNames* operator->() { return &_names; }
  // The list held; throws std::bad_optional_access when there is none.
  const OutlineNames& value() const {
    if (!has_value()) throw std::bad_optional_access();
    return _names;
  }
  OutlineNames& value() {
    if (!has_value()) throw std::bad_optional_access();
    return _names;
  }
  template <typename U>
  OutlineNames value_or(U&& fallback) const {
    return has_value() ? _names : OutlineNames(std::forward<U>(fallback));
  }
  void reset() noexcept {
    _names = OutlineNames();
    _names._absent = true;
  }
  template <typename... Args>
  OutlineNames& emplace(Args&&... args) {
    _names = OutlineNames(std::forward<Args>(args)...);
    _names._absent = false;
    return _names;
  }

  friend bool operator==(const OptionalNames& a, const OptionalNames& b) {
    if (!a || !b) return !a && !b;
    return a._names == b._names;
  }
  friend bool operator==(const OptionalNames& a, std::nullopt_t) { return !a; }
  friend bool operator==(const OptionalNames& a, const OutlineNames& b) {
    return a && a._names == b;
  }
  friend bool operator==(const OptionalNames& a, const std::vector<std::string>& b) {
    return a && a._names == b;
  }
  friend std::ostream& operator<<(std::ostream& out, const OptionalNames& names) {
    if (!names) return out << "(nullopt)";
    return out << '(' << names._names << ')';
  }

 private:
  OutlineNames _names;
};

}  // namespace corvanta
