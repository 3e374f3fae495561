// The fixed patterns of the claim checks, and the test whether a shell
// command writes files.
#include <array>

#include <base/text.h>

#include "kavrik_agent/guards/claim_checks.h"
#include "kavrik_agent/guards/command_classifiers.h"
#include "kavrik_conversation/text/unicode_regex.h"

namespace kavrik {
namespace {

// Shared by the prose patterns except the outcome one, which also needs multiline; the two shell
// patterns stay case-sensitive, as commands are.
constexpr base::RegexOptions kCaseless{.caseless = true};

// Files with these endings are throwaway output, so removing them is not a write that needs a
// later run.
constexpr std::array<std::string_view, 5> kScratchSuffixes = {".log", ".tmp", ".out", ".pid",
                                                              ".err"};

// These redirections leave no file, yet their ">" would look like a write to the caller. The
// longer form must go before the shorter: erasing ">/dev/null" first would turn "make 2>/dev/null"
// into "make 2". The search resumes at the same position, so neighbouring repeats are caught too.
std::string without_null_redirections(std::string_view command) {
  std::string text(command);
  for (std::string_view redirection : {"2>&1", "2>/dev/null", ">/dev/null", "> /dev/null"}) {
    for (std::size_t at = text.find(redirection); at != std::string::npos;
         at = text.find(redirection, at)) {
      text.erase(at, redirection.size());
    }
  }
  return text;
}

std::string_view strip_quotes(std::string_view word) {
  while (!word.empty() && (word.front() == '"' || word.front() == '\'')) word.remove_prefix(1);
  while (!word.empty() && (word.back() == '"' || word.back() == '\'')) word.remove_suffix(1);
  return word;
}

// True as soon as an rm command names one target that is not scratch. "rm -f build.log" gives
// false, "rm build.log main.cpp" gives true. The part must be a single command, since the first
// word alone decides whether it is looked at.
bool removes_kept_file(std::string_view part) {
  std::size_t at = 0;
  bool first = true;
  while (at < part.size()) {
    const std::size_t start = part.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    std::size_t end = part.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = part.size();
    const std::string_view word = part.substr(start, end - start);
    // Moved on before the checks below, because they use continue.
    at = end;
    if (first) {
      if (word != "rm") return false;
      first = false;
      continue;
    }
    if (word.starts_with('-')) continue;
    const std::string_view target = strip_quotes(word);
    // The shortest scratch ending has four characters, so a shorter name can't have one and is
    // taken as a kept file.
    if (target.size() < 4) return true;
    if (target.starts_with("/tmp/")) continue;
    const bool scratch = std::any_of(kScratchSuffixes.begin(), kScratchSuffixes.end(),
                                     [&](std::string_view s) { return target.ends_with(s); });
    if (!scratch) return true;
  }
  return false;
}

}  // namespace

// Phrases that admit a lack of proof, such as "not yet verified", "still fails" or "unable to". A
// match ends the claim check, so a broader wording here lets more replies through. Like the
// patterns below, it is a function-local static, compiled on first use and then shared.
const base::Regex& hedge_pattern() {
  static const base::Regex pattern = detail::unicode_regex(
      R"(\bnot\s+(?:yet\s+)?(?:been\s+)?(?:verified|tested|run|checked)\b)"
      R"(|\bunverified\b|\buntested\b)"
      R"(|\b(?:have\s+not|haven't|did\s+not|didn't|could\s+not|couldn't)\s+(?:yet\s+)?)"
      R"((?:run|test|verify|check|start)\b)"
      R"(|\bplease\s+(?:verify|test|check|confirm|try)\b)"
      R"(|\bstill\s+(?:fails?|failing|broken|errors?|crashes|not\s+\w+)\b)"
      R"(|\b(?:does|do|did)\s*(?:n't|\s+not)\s+(?:yet\s+)?)"
      R"((?:work|load|build|compile|pass|run|start|render)\b)"
      R"(|\b(?:could|can)(?:n't|not|\s+not)\s+(?:get|make|fix|run|start|reach|build)\b)"
      R"(|\bunable\s+to\b|\bremains?\s+(?:broken|failing|unresolved)\b)",
      kCaseless);
  return pattern;
}

// Claims that something now works, such as "now works" or "is now functional". Multiline lets the
// anchor match at each line start, so a bullet "- Fixed" further down counts. In the "complete"
// branch up to 40 characters may stand between noun and verb, but no full stop or line break,
// which keeps both in one sentence.
const base::Regex& outcome_claim_pattern() {
  static const base::Regex pattern = detail::unicode_regex(
      R"(\b(?:fixed|resolved)\s+(?:the|a|an|this|that|it|by|issue|bug|error|problem|\d+|`))"
      R"(|^\s*(?:[-*]\s*)?(?:\*\*)?(?:fixed|resolved)\b)"
      R"(|\bnow\s+(?:works|loads|displays|renders|serves|shows|runs|builds|compiles|returns)"
      R"(|appears|responds)\b)"
      R"(|\b(?:works|loads|renders|displays)\s+(?:correctly|properly|as\s+expected|fine)\b)"
      R"(|\bsuccessfully\s+(?:displays?|renders?|loads?|runs?|works?|serves?|builds?)"
      R"(|compiles?|returns?)\b)"
      R"(|\b(?:is|are)\s+now\s+(?:fully\s+)?)"
      R"((?:functional|working|operational|served|fixed|resolved)\b)"
      R"(|\bfully\s+(?:functional|working|operational)\b)"
      R"(|\b(?:vertical\s+slice|feature|fix|integration)\b[^.\n]{0,40}\b(?:is|are)\s+)"
      R"((?:now\s+)?complete\b)",
      base::RegexOptions{.caseless = true, .multiline = true});
  return pattern;
}

// The verb needs an object or a "has been" around it: "tested the" and "have been verified" match,
// a bare "verified" does not.
const base::Regex& verification_claim_pattern() {
  static const base::Regex pattern = detail::unicode_regex(
      R"(\b(?:verified|tested|confirmed)\s+(?:that|it|the|this|by|with|everything)\b)"
      R"(|\b(?:has|have)\s+been\s+(?:verified|tested|confirmed)\b)",
      kCaseless);
  return pattern;
}

// Claims of a concrete passing result, such as "12 passed" or "exit code 0". Besides being the
// last choice in claim_text, it selects the branch in check_verification_claims, so a change here
// moves summaries between its two sets of rules.
const base::Regex& pass_claim_pattern() {
  static const base::Regex pattern = detail::unicode_regex(
      R"(printed\s+ok\b|prints\s+ok\b|output(?:s|ted)?\s+ok\b|returned\s+ok\b)"
      R"(|\btests?\s+(?:are\s+|is\s+|all\s+|now\s+)*(?:pass(?:ed|es|ing)?|green)"
      R"(|succeed(?:ed|s)?)\b)"
      R"(|\ball\s+(?:\d+\s+)?tests?\s+(?:pass|passed|green)\b|\b\d+\s+passed\b)"
      R"(|\bcheck(?:s|ed)?\s+(?:passed|passes|ok|succeeded)\b|\bexit\s+code\s+0\b)"
      R"(|\bexited\s+(?:with\s+)?0\b|\bran\s+successfully\b|\bexecuted\s+successfully\b)"
      R"(|\bverified\s+(?:by\s+running|with|via|using)\b)",
      kCaseless);
  return pattern;
}

// Meant for the user's text, not the reply: "it works" or "looks good" from the user backs a claim
// without any run.
const base::Regex& user_confirmation_pattern() {
  static const base::Regex pattern = detail::unicode_regex(
      R"(\b(?:it\s+works|works\s+now|it'?s\s+working|i\s+(?:have\s+)?(?:verified|tested))"
      R"(|it'?s\s+verified|looks\s+good)\b)",
      kCaseless);
  return pattern;
}

// Commands that change files without a plain redirection: here-documents, sed -i, package
// installs, and git subcommands that rewrite the working tree. Inline code given with -c or -e
// counts as well, since its effect can't be read from the command name.
const base::Regex& writing_command_pattern() {
  static const base::Regex pattern = detail::unicode_regex(
      R"(<<|\btee\b|\bsed\s+-i|\b(?:mv|cp|mkdir|touch|ln)\s|\b(?:python3?|node|ruby|perl|php)\s+-[ce]\b)"
      R"(|\b(?:pip3?|npm|yarn|pnpm|bun|gem|cargo)\s+(?:i|install|add)\b|-m\s+(?:pip|venv)\b)"
      R"(|\bgit\s+(?:checkout|restore|reset|apply|stash|revert|cherry-pick|merge|pull)\b)"
      R"(|\bpatch\s)");
  return pattern;
}

// Four kinds of run: an HTTP client with arguments, an interpreter with a script file, a path in
// command position such as "cd app && ./run.sh", and a build tool followed by a verb, as in "npm
// run dev". Between tool and verb no separator is allowed, so a verb from the next command isn't
// borrowed. A bare tsc or vue-tsc counts too.
const base::Regex& run_command_pattern() {
  static const base::Regex pattern = detail::unicode_regex(
      R"(\b(?:curl|wget|http|https|xh)\s)"
      R"(|\b(?:python3?|node|ruby|perl|php|bash|sh|deno|bun|tsx|ts-node)\s+(?:\S+\s+)*?)"
      R"([\w./-]+\.(?:py|m?js|cjs|ts|rb|pl|php|sh)\b)"
      R"(|(?:^|[;&|(]\s*|&&\s*)\.{0,2}/[\w./-]+)"
      R"(|\b(?:gradlew?|mvnw?|make|cargo|go|npm|yarn|pnpm|bun|deno|dotnet|swift|flutter|dart)"
      R"(|tsc|vue-tsc|vite|uvicorn|flask|rails)\b[^|;&\n]*?\b(?:run|build|start|serve|dev)"
      R"(|preview|compile\w*|assemble|bootRun|micronautRun|exec|tsc)\b)"
      R"(|\b(?:tsc|vue-tsc)\b)");
  return pattern;
}

// Harmless redirections go first; after that, any remaining ">" counts as a write, with no look at
// quoting.
bool shell_command_writes(std::string_view command) {
  const std::string text = base::repairUtf8(without_null_redirections(command));
  if (writing_command_pattern().matches(text)) return true;
  if (text.find('>') != std::string::npos) return true;
  // Split into parts because rm is recognised as a first word: in "ls; rm main.cpp" it is the
  // second part that answers. The parts are views into text, which has to outlive the loop.
  for (std::string_view part : command_line_parts(text)) {
    if (removes_kept_file(part)) return true;
  }
  return false;
}

}  // namespace kavrik
