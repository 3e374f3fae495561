// salvage_prose_call, corrected_call_verdict and is_read_only_call.
#include <algorithm>
#include <array>

#include <base/text.h>

#include "guards/native_value.h"
#include "kavrik_agent/guards/leaked_calls.h"
#include "kavrik_conversation/text/unicode_regex.h"
#include "kavrik_conversation/text/unicode_space.h"
#include "kavrik_tools/safety/tool_name.h"

namespace kavrik {
namespace {

// Counted in code points and not bytes, so a summary in a script with multi-byte characters is
// measured by the same length.
constexpr std::size_t kMinSummaryChars = 10;

// Used by corrected_call_verdict only. is_read_only_call goes by kChangingTools instead, so the
// two lists are not each other's complement: run_bash is in neither.
constexpr auto kReadOnlyTools =
    tool_words({ToolName::todo, ToolName::skills, ToolName::list_dir, ToolName::read_file,
                ToolName::web_fetch, ToolName::web_search, ToolName::search_files,
                ToolName::enable_tools, ToolName::memory_recall, ToolName::web_search_multi});

// is_read_only_call treats a name missing here as read-only unless it is run_bash, so a new
// built-in tool that changes something must be added.
constexpr auto kChangingTools =
    tool_words({ToolName::finish, ToolName::create_file, ToolName::append_file,
                ToolName::delete_file, ToolName::edit_file});

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Something must separate "finish:" from the text before it, so "unfinish:" does not match while
// "Done. finish: ..." does. The dot does not cross line breaks here, and the caller passes a
// single line.
const base::Regex& finish_line_pattern() {
  static const base::Regex pattern =
      detail::unicode_regex(R"((?i)(?:^|[\s.!?])finish:\s*(.+?)\s*$)");
  return pattern;
}

// The call must be the whole text, with nothing but white space around it. Round or curly brackets
// and either ":" or "=" are accepted, and the summary may span several lines.
const base::Regex& finish_call_pattern() {
  static const base::Regex pattern =
      detail::unicode_regex(R"((?is)^\s*finish\s*[\({]\s*summary\s*[:=]\s*(.+?)\s*[\)}]\s*$)");
  return pattern;
}

// Plain quotes go before the native marks, so quotes inside the marks survive: <|"|>"a"<|"|>
// becomes "a" with its quotes. The two ends are trimmed separately, so a quote at one end only is
// removed too.
std::string_view trim_salvage_quotes(std::string_view text) {
  while (!text.empty() && (text.front() == '"' || text.front() == '\'')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '"' || text.back() == '\'')) text.remove_suffix(1);
  while (text.starts_with(kNativeQuoteMark)) text.remove_prefix(kNativeQuoteMark.size());
  while (text.ends_with(kNativeQuoteMark)) text.remove_suffix(kNativeQuoteMark.size());
  return text;
}

// The last line that is not blank, carriage return dropped.
std::string_view last_filled_line(std::string_view text) {
  while (!text.empty()) {
    const std::size_t cut = text.rfind('\n');
    std::string_view line = cut == std::string_view::npos ? text : text.substr(cut + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!trim_space(line).empty()) return line;
    if (cut == std::string_view::npos) break;
    text = text.substr(0, cut);
  }
  return {};
}

// The call form is tried first because it covers the whole text. The "finish:" form counts only on
// the last filled line, so an earlier mention in the prose does not end the turn. Its summary
// keeps any quotes.
std::optional<std::string> finish_summary(std::string_view trimmed) {
  auto call = finish_call_pattern().search(trimmed);
  if (call && *call) return std::string(trim_salvage_quotes(trim_space((*call)->str(1))));
  auto line = finish_line_pattern().search(last_filled_line(trimmed));
  if (line && *line) return std::string((*line)->str(1));
  return std::nullopt;
}

}  // namespace

// Leaked tool calls are returned whether or not `rescue_allowed` is set; the flag governs only the
// second step, which builds a finish call out of prose. Only that step sets the first flag of the
// result.
std::optional<SalvagedCalls> salvage_prose_call(std::string_view text, bool rescue_allowed,
                                                const ToolNamePredicate& is_builtin_tool_name) {
  if (std::optional<LeakScan> scan = scan_leaked_tool_calls(text, is_builtin_tool_name)) {
    SalvagedCalls salvaged{{}, false, scan->native};
    for (LeakedCall& call : scan->calls) {
      salvaged.calls.push_back(
          ToolCall{FunctionCall{std::move(call.name), std::move(call.arguments)}, std::nullopt});
    }
    return salvaged;
  }
  if (!rescue_allowed) return std::nullopt;
  const std::string repaired = base::repairUtf8(text);
  const std::string_view trimmed = trim_space(repaired);
  if (trimmed.empty()) return std::nullopt;
  std::optional<std::string> summary = finish_summary(trimmed);
  // "finish: done" gives a summary of four characters and is dropped, since so short a text says
  // too little to end a turn on.
  if (!summary || base::codePointCount(*summary) < kMinSummaryChars) return std::nullopt;
  base::Json arguments = base::Json::object();
  arguments["summary"] = std::move(*summary);
  return SalvagedCalls{
      {ToolCall{FunctionCall{std::string(tool_name_word(ToolName::finish)), std::move(arguments)},
                std::nullopt}},
      true,
      false};
}

CorrectionVerdict corrected_call_verdict(std::string_view proposed_name,
                                         const base::Json& proposed_arguments,
                                         std::string_view reason, std::string_view failing_name,
                                         const base::Json& failing_arguments) {
  const auto corrected = [&] {
    return CorrectionVerdict{CorrectionVerdict::Kind::corrected,
                             {},
                             std::string(proposed_name),
                             proposed_arguments,
                             std::string(reason)};
  };
  // The same name is settled before the read-only list is looked at, so a failed read_file with
  // other arguments counts as corrected. With equal arguments nothing was corrected, and the
  // default verdict is returned.
  if (proposed_name == failing_name) {
    if (json_values_equal(proposed_arguments, failing_arguments)) return CorrectionVerdict{};
    return corrected();
  }
  // Replacing the failing call with a different tool that only reads would leave the failed work
  // undone, so it is rejected with a message naming both tools.
  if (one_of(kReadOnlyTools, proposed_name)) {
    return CorrectionVerdict{
        CorrectionVerdict::Kind::rejected,
        "no corrected call was found; the corrector only proposed " + std::string(proposed_name) +
            ", which cannot change the outcome of " + std::string(failing_name),
        {},
        {},
        {}};
  }
  return corrected();
}

bool is_read_only_call(std::string_view name, const base::Json& arguments,
                       const CommandPredicate& is_read_only_command) {
  if (one_of(kChangingTools, name)) return false;
  if (!is_tool(name, ToolName::run_bash)) return true;
  const auto command = arguments.is_object() ? arguments.find("command") : arguments.end();
  // A missing or non-text command reaches the predicate as an empty string, so the predicate must
  // give an answer for that as well. The object test comes first because the iterator must not be
  // read for other JSON types.
  const bool has_text = arguments.is_object() && command != arguments.end() && command->is_string();
  return is_read_only_command(has_text ? command->get<std::string>() : std::string());
}

}  // namespace kavrik
