/*
 * Supplies the pieces of text a system prompt is made from: project files, hook context, the
 * user's home, the environment and the platform. Readers return no value when a source is missing
 * or blank, so a caller can leave its section out. Project files pass through one helper that
 * removes the byte-order mark and trims, and long text is clipped by characters with a visible
 * note. Most functions depend only on their arguments; session_start_context also runs hooks and
 * reports to the sink.
 */
#include "kavrik_agent/agent/prompt_sources.h"

#include <array>

#include <fmt/format.h>

#include <base/text.h>

#include "kavrik_conversation/text/path_helpers.h"
#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_conversation/text/unicode_space.h"

namespace kavrik {
namespace {

constexpr std::array<std::string_view, 2> kReplaceMarkers = {"<!-- kavrik: replace -->",
                                                             "<!-- dovrin: replace -->"};
constexpr std::string_view kLookAroundAdvice =
    "To look around use list_dir, read_file and search_files rather than ls, cat and grep (their "
    "output is bounded and says when it is cut)";
constexpr std::string_view kAskedSafetyLine =
    "- Commands run outside a sandbox. Recursive deletes, uninstalls and system-environment "
    "changes prompt the user for confirmation. That is normal protection, not a fault; carry on "
    "with the work.";
constexpr std::string_view kRefusedSafetyLine =
    "- Commands run outside a sandbox. Recursive deletes, uninstalls and system-environment "
    "changes are refused outright in unattended mode; do not retry them, use a safe path inside "
    "the working directory instead.";

// The trimmed text of a file of the working directory; none when missing,
// unreadable or blank.
std::optional<std::string> project_file_text(const std::optional<std::filesystem::path>& workdir,
                                             std::string_view name) {
  if (!workdir) return std::nullopt;
  auto text = read_text_file(*workdir / name);
  if (!text) return std::nullopt;
  // read_text_file keeps the byte-order mark of a UTF-8 file.
  std::string_view body = *text;
  // The mark has to go before trimming, since it does not count as whitespace. Left in place, it
  // would hide a replace marker at the start and make a blank file look filled.
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  const std::string_view trimmed = trim_space(body);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Above the limit: the first kProjectTextChars characters and the note.
std::string clip_project_text(std::string text, std::string_view what) {
  // The limit counts code points, not bytes, so a multibyte character is not cut in half. The note
  // comes on top of the limit.
  if (base::codePointCount(text) <= kProjectTextChars) return text;
  return fmt::format("{}\n[{} truncated at {} characters]", truncate_chars(text, kProjectTextChars),
                     what, kProjectTextChars);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search continues after the inserted text, so a replacement that contains the placeholder
  // is not expanded again.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

// Reads SYSTEM.md and reports with it whether it replaces the standard text. Only a marker at the
// very start counts; it is cut off and the rest trimmed, which may leave an empty text. Unlike
// AGENTS.md the content is not clipped.
std::optional<SystemMd> read_system_md(const std::optional<std::filesystem::path>& workdir) {
  std::optional<std::string> text = project_file_text(workdir, "SYSTEM.md");
  if (!text) return std::nullopt;
  for (const std::string_view marker : kReplaceMarkers) {
    if (text->starts_with(marker)) {
      return SystemMd{std::string(trim_space(std::string_view(*text).substr(marker.size()))), true};
    }
  }
  return SystemMd{std::move(*text), false};
}

std::optional<std::string> read_agents_md(const std::optional<std::filesystem::path>& workdir) {
  std::optional<std::string> text = project_file_text(workdir, "AGENTS.md");
  if (!text) return std::nullopt;
  return clip_project_text(std::move(*text), "AGENTS.md");
}

// Runs the SessionStart hooks and joins their non-blank outputs with an empty line between them.
// Hook notes reach the sink even when no context results, and the context is clipped after
// joining, so the limit applies to all hooks together.
std::optional<std::string> session_start_context(const HookSet& hooks, const TurnEventSink& sink,
                                                 const HookRunOptions& options) {
  base::Json input = hook_input(hooks, HookEvent::SessionStart);
  input["source"] = "startup";
  const HookResult result = run_hooks(hooks, HookEvent::SessionStart, "startup", input, options);
  for (const std::string& note : result.notes) emit_line(sink, "[hooks] " + note);
  std::string joined;
  for (const std::string& text : result.context) {
    const std::string_view trimmed = trim_space(text);
    if (trimmed.empty()) continue;
    if (!joined.empty()) joined += "\n\n";
    joined += trimmed;
  }
  if (joined.empty()) return std::nullopt;
  std::string context = clip_project_text(std::move(joined), "hook context");
  // The count is taken after clipping and therefore includes the truncation note.
  emit_line(sink, fmt::format("[hooks] SessionStart: {} chars of context into the task prompt",
                              base::codePointCount(context)));
  return context;
}

// Cuts the text between the session context header and its end mark out of a prompt built earlier,
// so it can be reused without running the hooks again. If either mark is missing there is no
// result.
std::optional<std::string> extract_session_context(std::string_view prompt) {
  const std::size_t header = prompt.find(kSessionContextHeader);
  if (header == std::string_view::npos) return std::nullopt;
  const std::size_t start = header + kSessionContextHeader.size();
  const std::size_t end = prompt.find(kSessionContextEnd, start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(prompt.substr(start, end - start));
}

// Finds the home directory to name in the prompt. KAVRIK_USER_HOME wins over everything else, and
// a variable that is set but empty counts as unset.
std::optional<std::string> prompt_user_home(const EnvLookup& env) {
  const auto set = [&env](const char* name) -> std::optional<std::string> {
    std::optional<std::string> value = env(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
  };
  if (auto home = set("KAVRIK_USER_HOME")) return home;
  // Inside the macOS App Sandbox HOME points to the app's container rather than the user's own
  // directory, so no home is given.
  if (set("APP_SANDBOX_CONTAINER_ID")) return std::nullopt;
  return set("HOME");
}

// Fills the placeholders of an identity text. Without a home, each line that mentions {USER_HOME}
// is dropped whole, so no sentence is left with a gap or a raw placeholder.
std::string fill_task_identity(std::string_view identity, const std::optional<std::string>& home) {
  std::string text = replace_all(std::string(identity), "{PLATFORM_LINE}", kPlatformRule);
  if (home) return replace_all(std::move(text), "{USER_HOME}", *home);
  std::string kept;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // next lies behind the newline, so kept lines bring their own line ending and a last line
    // without one is handled as well.
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    const std::string_view line = std::string_view(text).substr(start, next - start);
    if (line.find("{USER_HOME}") == std::string_view::npos) kept += line;
    start = next;
  }
  return kept;
}

// Describes date, git state and tools in one line. A branch state with an empty name falls back to
// the plain "a git repository".
std::string environment_block(const EnvironmentReport& report) {
  std::string git;
  if (report.git == EnvironmentReport::Git::none) {
    git = "not a git repository";
  } else if (report.git == EnvironmentReport::Git::branch && !report.branch.empty()) {
    git = "a git repository on branch " + report.branch;
  } else {
    git = "a git repository";
  }
  const std::string tools = report.tools.empty() ? std::string("none of the common ones found")
                                                 : fmt::format("{}", fmt::join(report.tools, ", "));
  return fmt::format("\nDate: {}. The working directory is {}. Local tools on PATH: {}.",
                     report.date, git, tools);
}

std::string chat_platform_line() {
  return fmt::format("Platform: {}, path separator {}", kPlatformName, kPathSeparator);
}

// The safety line has to match how risky commands are really handled: unattended runs are told of
// a refusal, others of a confirmation prompt.
std::string task_platform_line(bool unattended) {
  return fmt::format(
      "Platform: {} \u00B7 command shell={} (supports && chaining)\n- {}; path separator {}, quote "
      "paths containing spaces\n{}",
      kPlatformName, kPlatformShell, kLookAroundAdvice, kPathSeparator,
      unattended ? kRefusedSafetyLine : kAskedSafetyLine);
}

}  // namespace kavrik
