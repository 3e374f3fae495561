#include "kavrik_agent/guards/command_record.h"

#include <charconv>

#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_conversation/text/unicode_regex.h"
#include "kavrik_conversation/text/unicode_space.h"

namespace kavrik {
namespace {

constexpr std::size_t kCommandExcerptChars = 60;

// The result text after a leading bracketed tag such as "[exit 1]".
std::string_view after_leading_tag(std::string_view result) {
  const std::string_view start = trim_space_start(result);
  if (!start.starts_with('[')) return result;
  const std::size_t close = start.find(']');
  if (close == std::string_view::npos) return result;
  return start.substr(close + 1);
}

}  // namespace

bool may_change_files(const CommandRecord& record, const CommandPredicate& is_read_only_command) {
  if (record.is_write) return record.succeeded();
  return record.exit_code.has_value() && !is_read_only_command(record.command);
}

const base::Regex& exit_tag_pattern() {
  static const base::Regex pattern = detail::unicode_regex(R"(^\[exit (-?\d+)\])");
  return pattern;
}

const base::Regex& failure_line_pattern() {
  static const base::Regex pattern = detail::unicode_regex(
      R"(\bFAILURE\b|\bFAILED\b|\b[Bb]uild\s+failed\b|Traceback\s+\(most\s+recent)"
      R"(|\b[A-Za-z]*Exception\b|^\s*(?:error|Error|ERROR)\b\s*[:\[]|\berror\[E\d+\])"
      R"(|\bNot\s+Found\b|\b404\b|\b500\s+Internal|Cannot\s+GET|\bECONNREFUSED\b)"
      R"(|[Cc]onnection\s+refused|command\s+not\s+found|No\s+such\s+file)",
      base::RegexOptions{.multiline = true});
  return pattern;
}

const base::Regex& check_script_name_pattern() {
  static const base::Regex pattern = detail::unicode_regex(
      R"((?i)^(?:test[_.-]?[\w-]*|[\w-]*[_.-]tests?|tests?|check[\w-]*|[\w-]*[_.-]check)"
      R"(|verify[\w-]*|validate[\w-]*|lint[\w-]*|run[_-]?tests?[\w-]*))"
      R"((?:\.(?:py|js|ts|mjs|cjs|rb|pl|sh|bash|zsh|dart|php|ps1|bat|cmd|exe))?$)");
  return pattern;
}

std::optional<std::int32_t> result_exit_code(std::string_view result) {
  auto found = exit_tag_pattern().search(trim_space_start(result));
  if (!found || !*found) return std::nullopt;
  const std::string_view digits = (*found)->str(1);
  std::int32_t code = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return code;
}

CommandRecord check_failure_line(std::string_view command, std::string_view result) {
  CommandRecord record{std::string(command), std::nullopt, result_exit_code(result), false};
  std::string_view output = after_leading_tag(result);
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    const std::string_view line = output.substr(0, end);
    if (failure_line_pattern().matches(line)) {
      record.failure_line = first_line_excerpt(line);
      break;
    }
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return record;
}

CommandRecord command_record(std::string_view tool, std::string_view path, bool ok) {
  return CommandRecord{std::string(tool) + " " + std::string(path), std::nullopt,
                       ok ? std::optional<std::int32_t>(0) : std::nullopt, true};
}

std::string first_line_excerpt(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = trim_space(line);
  std::string cut = truncate_chars(line, kCommandExcerptChars);
  if (cut.size() < line.size()) cut += "\u2026";
  return cut;
}

std::string command_excerpt(std::string_view command) {
  std::string_view text = trim_space(command);
  const std::size_t chain = text.find("&&");
  if (text.starts_with("cd ") && chain != std::string_view::npos) {
    text = trim_space(text.substr(chain + 2));
  }
  return first_line_excerpt(text);
}

}  // namespace kavrik
