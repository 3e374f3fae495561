#pragma once
// Shared pieces of the command reading: segments, word lists and the
// wrapper tables.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/regex.h>

namespace kavrik::detail {

struct Segment {
  std::size_t start = 0;
  std::string_view text;
};

// Cut at ( ) ` { } | LF & ; — the separators belong to no segment.
std::vector<Segment> command_segments(std::string_view command);

bool is_wrapper_word(std::string_view word);
bool is_interpreter(std::string_view lower_name);
bool is_inline_code_flag(std::string_view word);
const std::array<std::string_view, 7>& inline_code_flags();
bool is_quote(char c);
std::string_view trim_quotes(std::string_view text);

// Index of the word after the wrapper arguments that follow words[index]
// (the wrapper). nullopt when a comment starts or the words run out.
std::optional<std::size_t> skip_wrapper_args(const std::vector<std::string_view>& words,
                                             std::size_t index);

std::string join_words(const std::vector<std::string_view>& words, std::size_t from);

// Every match of a fixed pattern; none when matching fails.
std::vector<base::RegexMatch> all_matches(const base::Regex& regex, std::string_view subject);

}  // namespace kavrik::detail
