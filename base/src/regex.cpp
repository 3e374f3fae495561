// Wraps PCRE2 so that a pattern is compiled once and then matched under set limits, with failures
// answered as Result errors. Compiling fills a Compiled record with the code, its limits and its
// group count. The matching methods read that record and go through runMatch, which writes offsets
// into a match data block that belongs to the thread. matchAt copies those offsets into a
// RegexMatch, which refers to the subject text by position, so the caller must keep that text
// alive while it uses the match.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "base/regex.h"

#include <pcre2.h>

#include <fmt/format.h>

#include <algorithm>

#include "base/check.h"

namespace base {

namespace {

struct CodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct ContextFree {
  void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};

std::string pcreMessage(int code) {
  PCRE2_UCHAR buffer[256];
  pcre2_get_error_message(code, buffer, sizeof buffer);
  return reinterpret_cast<const char*>(buffer);
}

}  // namespace

// Filled in by compile() and only read by the matching methods. What a match writes goes into the
// thread's match data instead, so matches can share one record.
struct Regex::Compiled {
  std::unique_ptr<pcre2_code, CodeFree> code;
  std::unique_ptr<pcre2_match_context, ContextFree> context;
  std::string pattern;
  bool utf = false;
  // Capture groups only. The whole match is group 0 and comes on top, hence the groups + 1 where
  // match data is sized and read.
  std::size_t groups = 0;
};

// A group that took no part and a group that matched empty text both answer an empty view;
// matched() tells them apart.
std::string_view RegexMatch::str(std::size_t group) const {
  if (!matched(group)) return {};
  return subject.substr(groups[group]->begin, groups[group]->end - groups[group]->begin);
}

Result<Regex> Regex::compile(std::string_view pattern, Mode mode, const RegexOptions& options) {
  std::uint32_t flags = 0;
  // UTF makes PCRE2 read the bytes as UTF-8 characters, and UCP makes classes such as \w and \d go
  // by Unicode properties instead of ASCII.
  if (mode == Mode::Unicode) flags |= PCRE2_UTF | PCRE2_UCP;
  if (options.caseless) flags |= PCRE2_CASELESS;
  if (options.multiline) flags |= PCRE2_MULTILINE;
  if (options.dotAll) flags |= PCRE2_DOTALL;
  if (options.extended) flags |= PCRE2_EXTENDED;
  int error = 0;
  PCRE2_SIZE offset = 0;
  // The explicit length means the pattern needs no terminating zero. On failure offset is the
  // position in the pattern, in bytes, where compiling stopped.
  pcre2_code* raw = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                  flags, &error, &offset, nullptr);
  if (!raw) {
    return fail("regex_error",
                fmt::format("bad pattern at offset {}: {}", offset, pcreMessage(error)));
  }
  auto compiled = std::make_shared<Compiled>();
  compiled->code.reset(raw);
  // JIT is an optimisation: a platform without it still matches, just slower.
  pcre2_jit_compile(raw, PCRE2_JIT_COMPLETE);
  compiled->context.reset(pcre2_match_context_create(nullptr));
  // These limits stop a pattern that backtracks heavily. Reaching one ends the match with an
  // error, which runMatch reports as regex_limit.
  pcre2_set_match_limit(compiled->context.get(), options.matchLimit);
  pcre2_set_depth_limit(compiled->context.get(), options.depthLimit);
  compiled->pattern = std::string(pattern);
  compiled->utf = mode == Mode::Unicode;
  std::uint32_t captures = 0;
  pcre2_pattern_info(raw, PCRE2_INFO_CAPTURECOUNT, &captures);
  compiled->groups = captures;
  return Regex(std::move(compiled));
}

// For patterns written into the program, where a failure to compile is a programming error. The
// CHECK must come first, because the dereference below needs a value.
Regex Regex::fixed(std::string_view pattern, Mode mode, const RegexOptions& options) {
  auto regex = compile(pattern, mode, options);
  CHECK(regex.has_value(), "fixed pattern {} does not compile: {}", pattern,
        regex ? "" : regex.error().message);
  return std::move(*regex);
}

namespace {

// Match data sized for the most groups this thread has needed so far, made
// once and reused by every match on the thread: a match allocates nothing.
// Each use copies what it needs out before the next match can run.
pcre2_match_data* threadMatchData(std::uint32_t pairs) {
  thread_local std::unique_ptr<pcre2_match_data, MatchDataFree> data;
  thread_local std::uint32_t size = 0;
  if (!data || size < pairs) {
    // The block grows on demand and does not shrink. A pattern with 2 groups needs 3 pairs and
    // gets 16; a later one with 20 groups needs 21, so the block is made anew with 21.
    size = std::max<std::uint32_t>(pairs, 16);
    data.reset(pcre2_match_data_create(size, nullptr));
    CHECK(data != nullptr, "out of memory for regex match data");
  }
  return data.get();
}

// Runs one match; answers the match data (nullptr when there was no match)
// or the error.
Result<pcre2_match_data*> runMatch(const pcre2_code* code, pcre2_match_context* context,
                                   std::size_t groups, std::string_view subject, std::size_t start,
                                   std::uint32_t options) {
  pcre2_match_data* data = threadMatchData(static_cast<std::uint32_t>(groups + 1));
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                       options, data, context);
  // No match is a success that holds a null pointer, so callers test the Result first and the
  // pointer second.
  if (rc == PCRE2_ERROR_NOMATCH) return nullptr;
  if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
      rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    return fail("regex_limit", "the pattern took too long to match: " + pcreMessage(rc));
  }
  // PCRE2 error codes are negative and count downwards, from -3 for ERR1 to -23 for ERR21, which
  // is why the range test looks reversed.
  if (rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21) {
    return fail("regex_utf", "the text is not valid UTF-8: " + pcreMessage(rc));
  }
  // A result of 0 would mean too few pairs for the pattern, which cannot happen with groups + 1 of
  // them.
  if (rc < 0) return fail("regex_error", pcreMessage(rc));
  return data;
}

Result<std::optional<RegexMatch>> matchAt(const pcre2_code* code, pcre2_match_context* context,
                                          std::size_t groups, std::string_view subject,
                                          std::size_t start, std::uint32_t options) {
  Result<pcre2_match_data*> data = runMatch(code, context, groups, subject, start, options);
  if (!data) return tl::unexpected(data.error());
  if (*data == nullptr) return std::optional<RegexMatch>();
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(*data);
  // Pairs past the pattern's own groups are left untouched by a match.
  const std::size_t pairs = groups + 1;
  RegexMatch match;
  match.subject = subject;
  match.groups.resize(pairs);
  for (std::size_t i = 0; i < pairs; ++i) {
    // With (a)|(b) on "b", group 1 is unset and keeps its empty entry, while group 2 gets begin 0
    // and end 1.
    if (ovector[2 * i] == PCRE2_UNSET) continue;
    match.groups[i] = RegexMatch::Group{ovector[2 * i], ovector[2 * i + 1]};
  }
  return std::optional<RegexMatch>(std::move(match));
}

}  // namespace

// Matching looks at the whole subject and merely begins at start, so lookbehind sees the text
// before it and ^ does not match there just because the search starts there. In Unicode mode start
// must fall on a character boundary. A start equal to the size is allowed and can still find an
// empty match.
Result<std::optional<RegexMatch>> Regex::search(std::string_view subject, std::size_t start) const {
  if (start > subject.size()) return std::optional<RegexMatch>();
  return matchAt(_compiled->code.get(), _compiled->context.get(), _compiled->groups, subject, start,
                 0);
}

// The end anchor is part of the match, so PCRE2 tries other alternatives to reach the end: a|ab
// fully matches "ab", although a plain search would stop after "a".
Result<bool> Regex::fullMatch(std::string_view subject) const {
  auto data = runMatch(_compiled->code.get(), _compiled->context.get(), _compiled->groups, subject,
                       0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
  if (!data) return tl::unexpected(data.error());
  return *data != nullptr;
}

// Matches come in order and do not overlap. With a* on "ba" the result is an empty match at 0, "a"
// from 1 to 2, and an empty match at 2; start then becomes 3, past the size, and the loop ends.
Result<std::vector<RegexMatch>> Regex::findAll(std::string_view subject) const {
  std::vector<RegexMatch> all;
  std::size_t start = 0;
  // The first match checks the whole subject's UTF-8; checking it again at
  // every later match would make a long subject with many matches quadratic.
  std::uint32_t options = 0;
  while (start <= subject.size()) {
    auto match = matchAt(_compiled->code.get(), _compiled->context.get(), _compiled->groups,
                         subject, start, options);
    if (!match) return tl::unexpected(match.error());
    options = PCRE2_NO_UTF_CHECK;
    if (!*match) break;
    std::size_t end = (*match)->end();
    std::size_t begin = (*match)->begin();
    all.push_back(std::move(**match));
    if (end > begin) {
      start = end;
      continue;
    }
    // Empty match: step over one character (a whole UTF-8 sequence in UTF mode).
    start = end + 1;
    if (_compiled->utf) {
      while (start < subject.size() && (static_cast<unsigned char>(subject[start]) & 0xC0) == 0x80)
        ++start;
    }
  }
  return all;
}

// Finds the matches first, then calls with() for each in order and copies the text between them.
// Replacing \d+ by "#" in "a12b3" appends "a", "#", "b", "#" and an empty rest. Replacement text
// is not searched again.
Result<std::string> Regex::replaceAll(
    std::string_view subject, const std::function<std::string(const RegexMatch&)>& with) const {
  auto matches = findAll(subject);
  if (!matches) return tl::unexpected(matches.error());
  std::string out;
  std::size_t last = 0;
  for (const auto& match : *matches) {
    out.append(subject.substr(last, match.begin() - last));
    out += with(match);
    last = match.end();
  }
  out.append(subject.substr(last));
  return out;
}

// An error, such as a reached limit or invalid UTF-8, also answers false. Use test() where the
// difference matters.
bool Regex::matches(std::string_view subject) const {
  auto data =
      runMatch(_compiled->code.get(), _compiled->context.get(), _compiled->groups, subject, 0, 0);
  return data && *data != nullptr;
}

Result<bool> Regex::test(std::string_view subject, Utf8 utf8) const {
  // AlreadyValid is a promise by the caller: PCRE2's behaviour is undefined when invalid UTF-8 is
  // matched with the check turned off.
  const std::uint32_t options = utf8 == Utf8::AlreadyValid ? PCRE2_NO_UTF_CHECK : 0;
  auto data = runMatch(_compiled->code.get(), _compiled->context.get(), _compiled->groups, subject,
                       0, options);
  if (!data) return tl::unexpected(data.error());
  return *data != nullptr;
}

std::size_t Regex::groupCount() const { return _compiled->groups; }
const std::string& Regex::pattern() const { return _compiled->pattern; }

}  // namespace base
