/*
 * Describes how a turn is set up and guesses tool categories from task text. The finish gates are
 * a bit set whose bit positions index a name table; describe_turn_profile prints them through
 * finish_gate_text beside the profile's on/off switches. child_turn_profile fills in the settings
 * for a child identity. Separately, task_tool_categories looks for substring cues in the
 * lower-cased text and falls back to a fixed set when none is found.
 */
#include "kavrik_agent/guards/turn_profile.h"

#include <array>
#include <vector>

#include <base/text.h>
#include <fmt/format.h>

namespace kavrik {
namespace {

// The index is the bit number in FinishGateSet, so this order has to follow the order of the flag
// bits. Bits 0b101 print "delivery" and "claims".
constexpr std::array<std::string_view, 10> kFinishGateNames = {
    "delivery",     "tests",      "claims",    "claimed files", "named files",
    "named writes", "plan files", "plan sync", "re-read",       "wrap-up",
};

struct CategoryCues {
  std::string_view category;
  std::vector<std::string_view> cues;
};

// Plain substrings, tested in this order; trailing blanks are part of a cue.
const std::array<CategoryCues, 5>& category_cue_table() {
  static const std::array<CategoryCues, 5> table = {{
      {"code",
       {"code",       "coding",     "program ",  "programs",     "programming", "script",
        "bash",       "shell",      "terminal",  "command line", "python",      "rust",
        "javascript", "typescript", "java",      "sql",          "compile",     "refactor",
        "debug",      "pytest",     "unit test", "traceback",    "exception",   "stack trace",
        "repository", "git "}},
      {"files", {"create", "make ",   "generate", "document", "file",   "folder", "directory",
                 "tidy",   "organis", "organiz",  "rename",   "delete", "remove", "edit",
                 "write",  "save",    "report",   "markdown", "csv",    "json"}},
      {"web",
       {"search", "look up", "research", "web", "internet", "online", "website", "page", "url",
        "http", "news", "weather", "download", "fetch", "latest"}},
      {"memory",
       {"remember", "recall", "memory", "memorise", "memorize", "archive", "earlier", "last time",
        "previously"}},
      {"mcp", {"mcp", "external tool", "tool server", "plugin", "server", "api", "database"}},
  }};
  return table;
}

std::string_view on_off(bool flag) { return flag ? "on" : "off"; }

}  // namespace

std::string finish_gate_text(FinishGateSet gates, std::string_view separator) {
  // The three named sets are tested before the loop, so a full set reads "all" and not a list of
  // ten names.
  if (gates.bits == FinishGateSet::kNone) return "none";
  if (gates.bits == FinishGateSet::kAllButNamedWrites) return "all but named writes";
  if (gates.bits == FinishGateSet::kAll) return "all";
  std::string text;
  for (std::size_t bit = 0; bit < kFinishGateNames.size(); ++bit) {
    if ((gates.bits & (1u << bit)) == 0) continue;
    if (!text.empty()) text += separator;
    text += kFinishGateNames[bit];
  }
  return text;
}

TurnProfile child_turn_profile() {
  TurnProfile profile;
  profile.identity = PromptIdentity{PromptIdentity::Kind::child, {}};
  profile.name = "child";
  // Assigned, not or-ed in, so no gate from the default profile survives here unless it is listed.
  profile.finish_gates.bits = FinishGateSet::delivery | FinishGateSet::tests |
                              FinishGateSet::claims | FinishGateSet::claimed_files |
                              FinishGateSet::wrap_up;
  return profile;
}

std::string describe_turn_profile(const TurnProfile& profile) {
  return fmt::format(
      "{}: text ends turn {}, finish gates {}, intent routing {}, dispatch {}, scope gate {}, "
      "checkpoint {}",
      profile.name, on_off(profile.text_ends_turn), finish_gate_text(profile.finish_gates),
      on_off(profile.intent_routing), on_off(profile.dispatch), on_off(profile.scope_gate),
      on_off(profile.checkpoint));
}

std::set<std::string> task_tool_categories(std::string_view text) {
  // The cues are all lower case, so the text has to be as well.
  const std::string lower = base::toLower(text);
  std::set<std::string> categories;
  for (const CategoryCues& group : category_cue_table()) {
    for (std::string_view cue : group.cues) {
      // A cue also matches inside a longer word: "profile" selects files through "file".
      if (lower.find(cue) == std::string::npos) continue;
      categories.emplace(group.category);
      break;
    }
  }
  // Code work brings the file tools with it: "debug this" matches only a code cue but gives code
  // and files.
  if (categories.contains("code")) categories.emplace("files");
  // Text without a cue, empty text included, gets these three; memory and mcp need a cue of their
  // own.
  if (categories.empty()) categories = {"code", "files", "web"};
  return categories;
}

}  // namespace kavrik
