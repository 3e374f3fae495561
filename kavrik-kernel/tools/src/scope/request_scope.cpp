#include "kavrik_tools/scope/request_scope.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "base/text.h"
#include "kavrik_conversation/text/text_helpers.h"

namespace kavrik {
namespace {

using Table = std::span<const std::string_view>;

constexpr std::array<std::string_view, 9> kNegations = {"no",   "not",   "don",   "won",    "dont",
                                                        "didn", "doesn", "never", "without"};
constexpr std::array<std::string_view, 65> kCodeWords = {
    "implement", "implementation", "fix",         "fixes",      "bug",        "bugs",
    "debug",     "refactor",       "compile",     "compiles",   "build",      "builds",
    "test",      "tests",          "unit",        "function",   "functions",  "method",
    "methods",   "class",          "classes",     "struct",     "module",     "modules",
    "endpoint",  "endpoints",      "api",         "library",    "dependency", "dependencies",
    "package",   "packages",       "install",     "code",       "coding",     "script",
    "scripts",   "program",        "lint",        "typecheck",  "migrate",    "migration",
    "wire",      "integrate",      "integration", "crash",      "crashes",    "error",
    "errors",    "exception",      "stack",       "regression", "widget",     "component",
    "service",   "parser",         "handler",     "schema",     "query",      "cli",
    "binary",    "crate",          "crates",      "src",        "lib"};
constexpr std::array<std::string_view, 24> kTrackerWords = {
    "bd",      "bead",     "beads",     "epic",       "epics",        "issue",
    "issues",  "story",    "stories",   "close",      "closed",       "ticket",
    "tickets", "triage",   "backlog",   "subtask",    "subtasks",     "unblock",
    "blocker", "blockers", "milestone", "milestones", "reprioritise", "reprioritize"};
constexpr std::array<std::string_view, 5> kTrackerFiles = {"todo.md", "tasks.md", "todo.txt",
                                                           "tasks.txt", "backlog.md"};
constexpr std::array<std::string_view, 2> kTaskWords = {"task", "tasks"};
constexpr std::array<std::string_view, 28> kDocumentWords = {
    "spec",      "specs",     "specification", "specifications", "openspec",  "design",
    "designs",   "document",  "documents",     "documentation",  "docs",      "readme",
    "write-up",  "writeup",   "notes",         "proposal",       "proposals", "adr",
    "rfc",       "plan",      "roadmap",       "outline",        "summary",   "summarise",
    "summarize", "changelog", "guide",         "architecture"};

bool in_scope_table(Table table, std::string_view word) {
  return std::find(table.begin(), table.end(), word) != table.end();
}

struct ScopePatterns {
  base::Regex word = base::Regex::fixed(R"([a-z][a-z0-9_+#.-]*)", base::Regex::Mode::Unicode);
  base::Regex identifier =
      base::Regex::fixed(R"(^[a-z][a-z0-9]*(?:_[a-z0-9]+)+$)", base::Regex::Mode::Unicode);
  base::Regex source_path = base::Regex::fixed(
      R"((?i)\b[\w./-]+\.(rs|py|dart|js|jsx|ts|tsx|mjs|cjs|go|java|kt|kts|swift|c|cc|cpp|cxx|h|)"
      R"(hpp|cs|rb|php|sh|bash|zsh|sql|scala|ex|exs|erl|hs|lua|pl|r|m|mm|vue|svelte)\b)",
      base::Regex::Mode::Unicode);
  base::Regex redirect = base::Regex::fixed(R"(>\s*>?\s*([\w./-]+))", base::Regex::Mode::Unicode);
};

const ScopePatterns& scope_patterns() {
  static const ScopePatterns compiled;
  return compiled;
}

bool scope_matches(const base::Regex& pattern, std::string_view text) {
  auto found = pattern.search(text);
  return found && found->has_value();
}

std::vector<std::string> request_words(const std::string& lowered) {
  std::vector<std::string> words;
  auto found = scope_patterns().word.findAll(lowered);
  if (!found) {
    return words;
  }
  for (const base::RegexMatch& match : *found) {
    std::string_view word = match.str();
    while (word.ends_with('.')) {
      word.remove_suffix(1);
    }
    words.emplace_back(word);
  }
  return words;
}

bool has_code_sign(const std::vector<std::string>& words, std::string_view request) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!in_scope_table(kCodeWords, words[i])) {
      continue;
    }
    bool negated = false;
    for (std::size_t back = 1; back <= 3 && back <= i; ++back) {
      negated = negated || in_scope_table(kNegations, words[i - back]);
    }
    if (!negated) {
      return true;
    }
  }
  if (std::any_of(words.begin(), words.end(), [](const std::string& word) {
        return scope_matches(scope_patterns().identifier, word);
      })) {
    return true;
  }
  return scope_matches(scope_patterns().source_path, request);
}

}  // namespace

std::string_view scope_class_name(ScopeClass scope_class) {
  switch (scope_class) {
    case ScopeClass::Tracker:
      return "tracker";
    case ScopeClass::Docs:
      return "docs";
    case ScopeClass::Code:
      return "code";
    case ScopeClass::Mixed:
      return "mixed";
  }
  return "mixed";
}

std::string_view scope_gate_label(ScopeClass scope_class) {
  return scope_class == ScopeClass::Tracker || scope_class == ScopeClass::Docs ? "guarded" : "open";
}

RequestScope classify_request_scope(std::string_view request) {
  const std::vector<std::string> words = request_words(base::toLower(request));
  const auto any = [&](auto predicate) {
    return std::any_of(words.begin(), words.end(), predicate);
  };
  const bool markdown =
      any([](const std::string& word) { return word.size() > 3 && word.ends_with(".md"); });
  const bool file_named =
      markdown || any([](const std::string& word) { return in_scope_table(kTrackerFiles, word); });
  const bool code = has_code_sign(words, request);
  const bool tracker =
      any([](const std::string& word) { return in_scope_table(kTrackerWords, word); }) ||
      (file_named && any([](const std::string& word) { return in_scope_table(kTaskWords, word); }));
  const bool docs =
      any([](const std::string& word) { return in_scope_table(kDocumentWords, word); });
  ScopeClass scope_class = ScopeClass::Mixed;
  if (docs || tracker) {
    scope_class = code ? ScopeClass::Mixed : tracker ? ScopeClass::Tracker : ScopeClass::Docs;
  } else if (code) {
    scope_class = markdown ? ScopeClass::Mixed : ScopeClass::Code;
  } else if (markdown) {
    scope_class = ScopeClass::Docs;
  }
  return RequestScope{std::string(request), scope_class};
}

std::string scope_log_line(const RequestScope& scope) {
  std::string request = truncate_chars(base::trim(scope.request), 80);
  std::replace(request.begin(), request.end(), '\n', ' ');
  return "class=" + std::string(scope_class_name(scope.scope_class)) + " " +
         std::string(scope_gate_label(scope.scope_class)) + " (" + request + ")";
}

const base::Regex& scope_redirect_pattern() { return scope_patterns().redirect; }

}  // namespace kavrik
