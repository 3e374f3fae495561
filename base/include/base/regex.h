#pragma once
// Regular expressions on PCRE2: compiled once (with JIT where available),
// shared read-only, every match under match and depth limits. Hitting a limit
// is an error value, never a crash or a hang.
//
// Mode::Unicode (UTF + UCP) is for the agent's patterns; Mode::Ascii treats
// the subject as bytes with ASCII classes, for the application's.
//
// Threading: a compiled Regex is immutable and safe to share.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace base {

struct RegexOptions {
  bool caseless = false;
  bool multiline = false;  // ^ and $ at line breaks
  bool dotAll = false;     // . matches newlines
  bool extended = false;   // ignore white space in the pattern
  std::uint32_t matchLimit = 1'000'000;
  std::uint32_t depthLimit = 10'000;
};

struct RegexMatch {
  // Byte offsets into the subject; a group that did not take part is nullopt.
  struct Group {
    std::size_t begin = 0;
    std::size_t end = 0;
  };
  std::vector<std::optional<Group>> groups;  // [0] is the whole match
  std::string_view subject;

  std::size_t begin() const { return groups[0]->begin; }
  std::size_t end() const { return groups[0]->end; }
  // Text of a group; empty when it did not take part.
  std::string_view str(std::size_t group = 0) const;
  bool matched(std::size_t group) const { return group < groups.size() && groups[group]; }
};

class Regex {
 public:
  enum class Mode { Unicode, Ascii };
  // For a caller that has already checked a subject and runs many patterns on
  // it: AlreadyValid skips the UTF-8 check of each match. A subject passed as
  // AlreadyValid must be valid UTF-8; in Ascii mode the flag changes nothing.
  enum class Utf8 { Check, AlreadyValid };

  // Compiles the pattern; the error message names the offset of the fault.
  static Result<Regex> compile(std::string_view pattern, Mode mode,
                               const RegexOptions& options = {});
  // For fixed patterns in the source: a bad pattern is a bug (CHECK).
  static Regex fixed(std::string_view pattern, Mode mode, const RegexOptions& options = {});

  // Error codes: "regex_limit" (match or depth limit hit), "regex_utf"
  // (subject is not valid UTF-8 in Unicode mode), "regex_error".
  Result<std::optional<RegexMatch>> search(std::string_view subject, std::size_t start = 0) const;
  // Anchored at both ends.
  Result<bool> fullMatch(std::string_view subject) const;
  Result<std::vector<RegexMatch>> findAll(std::string_view subject) const;
  // Replaces every match with what the callback gives for it.
  Result<std::string> replaceAll(std::string_view subject,
                                 const std::function<std::string(const RegexMatch&)>& with) const;

  // Convenience: true/false, and false when a limit is hit.
  bool matches(std::string_view subject) const;
  // Whether the pattern matches somewhere, without building the match; the
  // errors are those of search.
  Result<bool> test(std::string_view subject, Utf8 utf8 = Utf8::Check) const;

  std::size_t groupCount() const;
  const std::string& pattern() const;

 private:
  struct Compiled;
  explicit Regex(std::shared_ptr<const Compiled> compiled) : _compiled(std::move(compiled)) {}
  std::shared_ptr<const Compiled> _compiled;
};

}  // namespace base
