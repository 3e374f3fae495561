#pragma once
// Glob patterns for file names and paths, POSIX style:
//   *        any run of characters except "/"
//   **       any run of characters, "/" included; "**/" also matches nothing
//   ?        one character except "/"
//   [a-z]    one character of a class ([!...] or [^...] negates; never "/")
//   {a,b}    one of the alternatives (they may nest)
//   \x       the character x itself
// Matching is case-sensitive, on Unicode code points, over the whole text,
// in time proportional to pattern length times text length.
//
// Threading: a parsed Glob is immutable; share it freely.

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace stenza {

class Glob {
 public:
  // Fails with code "glob_syntax" and a message naming the problem and its
  // position (counted in characters from 0).
  static base::Result<Glob> parse(std::string_view pattern);

  bool matches(std::string_view text) const;
  const std::string& pattern() const { return _pattern; }

  struct Machine;

 private:
  Glob(std::string pattern, std::shared_ptr<const Machine> machine);

  std::string _pattern;
  std::shared_ptr<const Machine> _machine;
};

}  // namespace stenza
