#pragma once
// The search for a passage in a whole file, for the edit matcher: a needle
// found by its rarest byte.
//
// Threading: a NeedleFinder is used from one thread.

#include <cstddef>
#include <functional>
#include <string_view>

namespace kavrik::detail {

// Finds one needle in a text, left to right. `memchr` runs to each place
// where the needle's rarest byte (by a fixed table of how common bytes are in
// source code and prose) stands, and the needle is compared there; when that
// byte proves common in the text after all, the rest of the text is searched
// with Boyer-Moore-Horspool, so no text makes the search slow.
class NeedleFinder {
 public:
  // The needle must outlive the finder and must not be empty.
  explicit NeedleFinder(std::string_view needle);

  // The first occurrence that starts at or after `from`, or npos.
  std::size_t find(std::string_view text, std::size_t from);

 private:
  std::size_t find_by_rare_byte(std::string_view text, std::size_t from);

  std::string_view needle_;
  std::size_t rare_ = 0;
  std::boyer_moore_horspool_searcher<std::string_view::const_iterator> skipping_;
  // Places compared and bytes passed, to tell when the rare byte is common.
  std::size_t compared_ = 0;
  std::size_t passed_ = 0;
  bool skip_ = false;
};

}  // namespace kavrik::detail
