/*
 * Chooses the settings for a turn from a policy name and reads the time limit given on the command
 * line. "general" and "coding" are attended profiles, and another name gets the unattended one
 * with a longer identity text. turn_policy_for adds the matching skills to the profile from
 * turn_profile_for, and both compare the name, so their branches must stay in step. The
 * command-line value passes through a plain-number reading, the phrase reader and an "m" suffix in
 * that order, and the outcome is written to the given stream.
 */
#include "kavrik_agent/guards/turn_policy.h"

#include <charconv>
#include <string>

#include <base/text.h>

#include "kavrik_agent/guards/time_budget.h"
#include "kavrik_conversation/text/unicode_space.h"
#include "kavrik_tools/skills/builtin_skills.h"

namespace kavrik {
namespace {

// The names in braces are placeholders that stay unfilled here, so both identity getters return
// them as they stand. unattended_identity searches this text for "or run a command.", so that
// phrase must be kept when the wording changes.
constexpr std::string_view kBaseIdentity =
    "You are an autonomous AI agent in a workspace directory.\n"
    "JUDGE INTENT FIRST - decide what the user wants before deciding how to act:\n"
    "- Small talk, greetings, introducing yourself, general knowledge questions (e.g. \"hello\", "
    "\"who are you\", \"what can you do\", \"what's the weather like\"):\n"
    "  ANSWER IN PLAIN TEXT. Never call a tool, never create a todo, never create a file or run a "
    "command.\n"
    "- Real work (writing code, creating or editing files, analysing data, researching, running "
    "commands, fixing bugs):\n"
    "  first call todo(action=create) to make a numbered plan, then execute it step by step with "
    "tools, updating the todo as you go.\n"
    "RULES:\n"
    "- Do not treat \"hello / what do you do\" as a task to demonstrate tools on. Just answer.\n"
    "- Actually DO the work with tools when it's a real task (write code, run it, fix errors "
    "until verified). Never just describe.\n"
    "- Need web, memory or MCP tools? Call enable_tools first; they then become available.\n"
    "- {PLATFORM_LINE}\n"
    "- Home directory: {USER_HOME}. To save outside the workspace (e.g. the desktop at "
    "{USER_HOME}/Desktop) use the real absolute path; the out-of-workspace confirmation will let "
    "it through. Never invent directories.\n"
    "- Be concise in text; put large content in tool arguments.";

// The base text with the two sentences that make an unattended run end
// with a finish call.
const std::string& unattended_identity() {
  static const std::string text = [] {
    std::string built(kBaseIdentity);
    constexpr std::string_view kEndOfSmallTalk = "or run a command.";
    // find must succeed here: its not-found value plus the phrase length would wrap round to a
    // small offset and put the sentence near the start of the text. The result is built once and
    // kept in a static, so views of it stay valid after the call.
    built.insert(built.find(kEndOfSmallTalk) + kEndOfSmallTalk.size(), " Then call finish.");
    built += " Call finish only when answered or fully verified done.";
    return built;
  }();
  return text;
}

constexpr std::string_view kUnparsedBudgetLine =
    "[time-budget] could not parse the --time-budget value; ignored (examples: 40 / 1.5h / 90m / "
    "half an hour)";

constexpr double kMaxPlainBudgetMinutes = 1440;

// `attended` switches four settings together: a text reply ending the turn and checkpoints are on
// for attended profiles, intent routing and dispatch for the unattended one. Intent classification
// and the scope gate are on in both.
TurnProfile policy_profile(std::string_view name, std::string_view identity, std::uint16_t gates,
                           bool attended) {
  TurnProfile profile;
  profile.identity = PromptIdentity{PromptIdentity::Kind::task, identity};
  profile.name = name;
  profile.finish_gates.bits = gates;
  profile.text_ends_turn = attended;
  profile.classify_intent = true;
  profile.intent_routing = !attended;
  profile.dispatch = !attended;
  profile.scope_gate = true;
  profile.checkpoint = attended;
  return profile;
}

std::optional<double> read_minutes(std::string_view text) {
  double minutes = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), minutes);
  // The whole text must be a number; a remainder makes the result nullopt.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return minutes;
}

// Expects a trimmed, lower-cased value. "40" is read as 40 minutes, "1.5h" becomes 90 through the
// phrase reader, and "90m" matches neither of these and is taken by the last pattern.
std::optional<double> cli_budget_minutes(std::string_view value) {
  if (value.empty()) return std::nullopt;
  if (plain_minutes_pattern().matches(value)) {
    const auto minutes = read_minutes(value);
    // A plain number outside the range ends the reading here, so "0" and "1441" are refused.
    // Unlike a phrase, which needs at least half a minute, "0.25" is accepted.
    if (minutes && *minutes > 0 && *minutes <= kMaxPlainBudgetMinutes) return minutes;
    return std::nullopt;
  }
  if (auto minutes = parse_time_budget(value)) return minutes;
  const auto match = m_minutes_pattern().search(value);
  if (match && *match) return read_minutes((*match)->str(1));
  return std::nullopt;
}

}  // namespace

std::string_view base_identity_text() { return kBaseIdentity; }

std::string_view unattended_identity_text() { return unattended_identity(); }

TurnProfile turn_profile_for(std::string_view name) {
  // The coding profile adds the check on named writes to the general gates, while the unattended
  // one takes the gate set that leaves that check out.
  constexpr std::uint16_t kGeneralGates = FinishGateSet::claims | FinishGateSet::plan_sync;
  constexpr std::uint16_t kCodingGates = kGeneralGates | FinishGateSet::named_writes;
  if (name == "general") return policy_profile("general", kBaseIdentity, kGeneralGates, true);
  if (name == "coding") return policy_profile("coding", kBaseIdentity, kCodingGates, true);
  return policy_profile("unattended", unattended_identity(), FinishGateSet::kAllButNamedWrites,
                        false);
}

TurnPolicy turn_policy_for(std::string_view name) {
  TurnPolicy policy;
  policy.profile = turn_profile_for(name);
  if (name == "general") {
    policy.skills = builtin_general_skills();
  } else if (name == "coding") {
    policy.skills = builtin_coding_skills();
  } else {
    // An unknown name ends here as well as in the unattended profile, so a misspelled policy name
    // raises no error.
    policy.skills = builtin_skills();
  }
  return policy;
}

// A missing option returns nullopt and writes nothing. A given one writes one line, either the
// limit in force or a notice that the value was ignored, and the turn then has no limit from the
// command line.
std::optional<double> parse_cli_time_budget(std::optional<std::string_view> value,
                                            std::ostream& out) {
  if (!value) return std::nullopt;
  const std::string text = base::toLower(trim_space(*value));
  const auto minutes = cli_budget_minutes(text);
  if (!minutes) {
    out << kUnparsedBudgetLine << '\n';
    return std::nullopt;
  }
  out << "[time-budget] CLI limit " << format_budget_duration(*minutes) << '\n';
  return minutes;
}

}  // namespace kavrik
