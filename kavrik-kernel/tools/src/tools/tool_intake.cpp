#include "kavrik_tools/tools/tool_intake.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <base/text.h>

#include "kavrik_conversation/text/path_helpers.h"
#include "kavrik_conversation/text/unicode_space.h"
#include "kavrik_tools/tool_base/tool_definitions.h"
#include "kavrik_tools/tool_base/tool_table.h"
#include "kavrik_tools/tools/tool_aliases.h"
#include "tools/child_gate.h"
#include "tools/tool_handlers.h"

namespace kavrik {
namespace {

namespace args = tool_args;
using detail::ReadResult;

// Unwraps a reader's value or returns its error from the enclosing reader.
#define KAVRIK_READ_ARG(target, expression)       \
  auto target##_read = (expression);              \
  if (!target##_read) {                           \
    return tl::unexpected(target##_read.error()); \
  }                                               \
  auto target = std::move(*target##_read)

// ---- todo fields: read leniently, never fail ----

// A line of a text plan without its list marker ("1.", "-", digits).
std::string plan_line_item(std::string_view line) {
  // This is a set of single characters, not a pattern: for "1. Fix tests" the first character
  // outside it is at index 3, which gives "Fix tests".
  constexpr std::string_view kMarker = " -.0123456789";
  const std::size_t begin = line.find_first_not_of(kMarker);
  // A line made of marker characters alone, such as "---", has no text to keep.
  if (begin == std::string_view::npos) {
    return "";
  }
  const std::size_t end = line.find_last_not_of(kMarker);
  return std::string(line.substr(begin, end - begin + 1));
}

// Accepts a text plan with one item per line or an array; any other value, null included, gives an
// empty list. The string "1. Build\r\n\r\n2. Test" yields "Build" and "Test".
std::vector<std::string> todo_items(const base::Json& value) {
  std::vector<std::string> items;
  if (value.is_string()) {
    std::string_view text = value.get_ref<const std::string&>();
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      std::string_view line = text.substr(0, end);
      // On the last line end is npos, and npos + 1 wraps to 0. Without this test the same text
      // would be taken again and the loop would not finish.
      text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
      // The carriage return is not in the marker set, so it has to go before plan_line_item runs
      // or it would stay at the end of the item.
      if (line.ends_with('\r')) {
        line.remove_suffix(1);
      }
      if (!is_blank(line)) {
        items.push_back(plan_line_item(line));
      }
    }
    return items;
  }
  if (!value.is_array()) {
    return items;
  }
  for (const base::Json& element : value) {
    // Elements that are not strings are kept as their JSON text, so the number 5 becomes "5". List
    // markers are not stripped here, unlike in a text plan.
    std::string text =
        element.is_string() ? element.get<std::string>() : base::dumpCompact(element);
    if (!is_blank(text)) {
      items.push_back(std::move(text));
    }
  }
  return items;
}

// Converts without ever reaching an out-of-range cast, which is undefined behaviour in C++. NaN
// compares false with both limits, so it needs its own test first.
std::int64_t saturating_index(double number) {
  if (std::isnan(number)) {
    return 0;
  }
  // The largest int64 value, 2^63 - 1, has no exact double and would round up to 2^63. Comparing
  // with >= against 2^63 itself keeps the cast below in range.
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (number >= kLimit) {
    return std::numeric_limits<std::int64_t>::max();
  }
  if (number <= -kLimit) {
    return std::numeric_limits<std::int64_t>::min();
  }
  // The cast drops the fraction towards zero: 2.9 gives 2 and -0.5 gives 0.
  return static_cast<std::int64_t>(number);
}

// Reads one index from a number or from text that is a number as a whole. " 3 " gives 3, while
// "3rd" and an empty string give none.
std::optional<std::int64_t> index_of(const base::Json& value) {
  if (value.is_number()) {
    return saturating_index(value.get<double>());
  }
  if (!value.is_string()) {
    return std::nullopt;
  }
  const std::string_view trimmed = trim_space(value.get_ref<const std::string&>());
  double number = 0;
  // The fixed format takes no exponent, so "1e3" stops after the 1 and is turned down by the end
  // check below. A number too large for a double sets error and is turned down too.
  const auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), number,
                                            std::chars_format::fixed);
  if (trimmed.empty() || error != std::errc() || end != trimmed.data() + trimmed.size()) {
    return std::nullopt;
  }
  return saturating_index(number);
}

// In an array only numbers count and other elements are skipped, so [1, "2", 3] gives 1 and 3. A
// lone value goes through index_of, where the string "2" does count.
std::vector<std::int64_t> todo_indexes(const base::Json& value) {
  std::vector<std::int64_t> indexes;
  if (value.is_array()) {
    for (const base::Json& element : value) {
      if (element.is_number()) {
        indexes.push_back(saturating_index(element.get<double>()));
      }
    }
    return indexes;
  }
  if (auto index = index_of(value)) {
    indexes.push_back(*index);
  }
  return indexes;
}

// Returns a reference either into the object or to one shared null, so callers can test the type
// without a separate check for a missing key. The object must outlive the reference.
const base::Json& member_or_null(const base::Json& object, std::string_view key) {
  static const base::Json kNull;
  const auto found = object.find(key);
  return found == object.end() ? kNull : *found;
}

// Only the action can fail here; the remaining fields fall back quietly.
ReadResult read_todo_fields(const base::Json& object) {
  KAVRIK_READ_ARG(action, args::todo_action(object, tool_name_word(ToolName::todo), "action"));
  prepared::Todo todo;
  todo.action = action;
  // The fallback to "plan" and then "steps" happens only on a missing or null value. An empty
  // "items" array is not null, so it wins and the other two keys are not looked at.
  const base::Json* items = &member_or_null(object, "items");
  if (items->is_null()) {
    items = &member_or_null(object, "plan");
  }
  if (items->is_null()) {
    items = &member_or_null(object, "steps");
  }
  todo.items = todo_items(*items);
  todo.index = todo_indexes(member_or_null(object, "index"));
  const base::Json& all = member_or_null(object, "all");
  // Only a JSON true sets this; the string "true" or the number 1 leaves it false.
  todo.all = all.is_boolean() && all.get<bool>();
  const base::Json& done = member_or_null(object, "done");
  if (done.is_boolean()) {
    todo.done = done.get<bool>();
  }
  return todo;
}

}  // namespace

// ---- the readers of the tool table, one per tool ----

namespace detail {
namespace {

// Gives each reader its tool's word as a compile-time constant, derived from the enum value so
// that the spelling lives in one place.
template <ToolName name>
constexpr std::string_view kWord = tool_name_word(name);

}  // namespace

// Forwards from the name declared in the header to the implementation, which sits in the unnamed
// namespace with its helpers.
ReadResult read_todo(const base::Json& object) { return read_todo_fields(object); }

// The order of the reads decides which problem is reported: when both path and content are
// missing, the error is about path.
ReadResult read_create_file(const base::Json& object) {
  constexpr std::string_view tool = kWord<ToolName::create_file>;
  KAVRIK_READ_ARG(path, args::required_text(object, tool, "path"));
  KAVRIK_READ_ARG(content, args::required_text(object, tool, "content"));
  KAVRIK_READ_ARG(replace, args::optional_flag(object, tool, "replace"));
  return prepared::CreateFile{std::move(path), std::move(content), replace};
}

ReadResult read_read_file(const base::Json& object) {
  constexpr std::string_view tool = kWord<ToolName::read_file>;
  KAVRIK_READ_ARG(path, args::required_text(object, tool, "path"));
  // The two bounds are read independently and are not compared with each other here.
  KAVRIK_READ_ARG(start, args::optional_count(object, tool, "start_line"));
  KAVRIK_READ_ARG(end, args::optional_count(object, tool, "end_line"));
  return prepared::ReadFile{std::move(path), start, end};
}

ReadResult read_edit_file(const base::Json& object) {
  constexpr std::string_view tool = kWord<ToolName::edit_file>;
  KAVRIK_READ_ARG(path, args::required_text(object, tool, "path"));
  KAVRIK_READ_ARG(old_text, args::required_text(object, tool, "old"));
  KAVRIK_READ_ARG(new_text, args::required_text(object, tool, "new"));
  KAVRIK_READ_ARG(all, args::optional_flag(object, tool, "all"));
  return prepared::EditFile{std::move(path), std::move(old_text), std::move(new_text), all};
}

ReadResult read_append_file(const base::Json& object) {
  constexpr std::string_view tool = kWord<ToolName::append_file>;
  KAVRIK_READ_ARG(path, args::required_text(object, tool, "path"));
  KAVRIK_READ_ARG(content, args::required_text(object, tool, "content"));
  return prepared::AppendFile{std::move(path), std::move(content)};
}

ReadResult read_delete_file(const base::Json& object) {
  constexpr std::string_view tool = kWord<ToolName::delete_file>;
  KAVRIK_READ_ARG(path, args::required_text(object, tool, "path"));
  return prepared::DeleteFile{std::move(path)};
}

ReadResult read_search_files(const base::Json& object) {
  constexpr std::string_view tool = kWord<ToolName::search_files>;
  KAVRIK_READ_ARG(path, args::required_text(object, tool, "path"));
  KAVRIK_READ_ARG(pattern, args::required_text(object, tool, "pattern"));
  return prepared::SearchFiles{std::move(path), std::move(pattern)};
}

// A list of queries makes a web_search a multiple search.
ReadResult read_web_search(const base::Json& object) {
  constexpr std::string_view tool = kWord<ToolName::web_search>;
  // An array under "query" yields the same WebSearchMulti that read_web_search_multi builds from
  // "queries", so both spellings continue as one kind of call.
  if (member_or_null(object, "query").is_array()) {
    KAVRIK_READ_ARG(queries, args::text_list(object, tool, "query"));
    KAVRIK_READ_ARG(max_results, args::optional_count(object, tool, "max_results"));
    return prepared::WebSearchMulti{std::move(queries), max_results};
  }
  KAVRIK_READ_ARG(query, args::required_text(object, tool, "query"));
  return prepared::WebSearch{std::move(query)};
}

ReadResult read_web_fetch(const base::Json& object) {
  constexpr std::string_view tool = kWord<ToolName::web_fetch>;
  KAVRIK_READ_ARG(url, args::required_text(object, tool, "url"));
  return prepared::WebFetch{std::move(url)};
}

ReadResult read_web_search_multi(const base::Json& object) {
  constexpr std::string_view tool = kWord<ToolName::web_search_multi>;
  KAVRIK_READ_ARG(queries, args::text_list(object, tool, "queries"));
  KAVRIK_READ_ARG(max_results, args::optional_count(object, tool, "max_results"));
  return prepared::WebSearchMulti{std::move(queries), max_results};
}

ReadResult read_list_dir(const base::Json& object) {
  constexpr std::string_view tool = kWord<ToolName::list_dir>;
  KAVRIK_READ_ARG(path, args::optional_text(object, tool, "path"));
  // Without a path the call lists ".".
  return prepared::ListDir{path.value_or(".")};
}

ReadResult read_run_bash(const base::Json& object) {
  constexpr std::string_view tool = kWord<ToolName::run_bash>;
  KAVRIK_READ_ARG(command, args::required_text(object, tool, "command"));
  return prepared::RunBash{std::move(command)};
}

ReadResult read_skills(const base::Json& object) {
  constexpr std::string_view tool = kWord<ToolName::skills>;
  KAVRIK_READ_ARG(action, args::skills_action(object, tool, "action"));
  // The name stays optional whatever the action is; this reader does not check that the two fit
  // together.
  KAVRIK_READ_ARG(name, args::optional_text(object, tool, "name"));
  return prepared::Skills{action, std::move(name)};
}

ReadResult read_enable_tools(const base::Json& object) {
  constexpr std::string_view tool = kWord<ToolName::enable_tools>;
  KAVRIK_READ_ARG(tools, args::text_list(object, tool, "tools"));
  return prepared::EnableTools{std::move(tools)};
}

ReadResult read_finish(const base::Json& object) {
  constexpr std::string_view tool = kWord<ToolName::finish>;
  KAVRIK_READ_ARG(summary, args::optional_text(object, tool, "summary"));
  // A missing summary and an empty one are the same from here on.
  return prepared::Finish{summary.value_or("")};
}

ReadResult read_batch_tools(const base::Json& object) {
  constexpr std::string_view tool = kWord<ToolName::batch_tools>;
  KAVRIK_READ_ARG(calls, args::batch_calls(object, tool, "calls"));
  return prepared::BatchTools{std::move(calls)};
}

ReadResult read_memory_store(const base::Json& object) {
  constexpr std::string_view tool = kWord<ToolName::memory_store>;
  KAVRIK_READ_ARG(text, args::required_text(object, tool, "text"));
  return prepared::MemoryStore{std::move(text)};
}

ReadResult read_memory_recall(const base::Json& object) {
  constexpr std::string_view tool = kWord<ToolName::memory_recall>;
  KAVRIK_READ_ARG(query, args::required_text(object, tool, "query"));
  KAVRIK_READ_ARG(limit, args::optional_count(object, tool, "limit"));
  return prepared::MemoryRecall{std::move(query), limit};
}

// Covers MCP calls that name server and tool as arguments. The dotted form "server.tool" yields
// the same McpCall in prepare_tool_call without passing through here.
ReadResult read_mcp_call(const base::Json& object) {
  constexpr std::string_view tool = kWord<ToolName::mcp_call>;
  KAVRIK_READ_ARG(server, args::required_text(object, tool, "server"));
  KAVRIK_READ_ARG(mcp_tool, args::required_text(object, tool, "tool"));
  KAVRIK_READ_ARG(mcp_args, args::argument_object(object, tool, "args"));
  return prepared::McpCall{std::move(server), std::move(mcp_tool), std::move(mcp_args)};
}

}  // namespace detail

#undef KAVRIK_READ_ARG

namespace {

// A stop made here names no missing argument; reader_stop fills that field itself when it
// recognises one.
tl::unexpected<IntakeStop> stop(std::string text) {
  return tl::unexpected(IntakeStop{std::move(text), std::nullopt});
}

// Tells a missing argument apart from other reader errors, because the caller gets the key as
// separate data in that case.
tl::unexpected<IntakeStop> reader_stop(std::string_view tool, const KernelError& error,
                                       const base::Json& object) {
  const auto* details = error.get_if<KernelError::ToolArgs>();
  if (details == nullptr) {
    return stop("[tool error: " + std::string(tool) + ": " + error.text() + "]");
  }
  constexpr std::string_view kMissing = "missing required argument `";
  // The match is on the wording of the error text. If that wording changes where the error is
  // made, a missing argument falls through to the general message and its key is lost.
  if (details->text.starts_with(kMissing) && details->text.ends_with('`')) {
    const std::string_view text = details->text;
    // For "missing required argument `path`" the prefix has 27 characters and the text 32, so 32 -
    // 27 - 1 = 4 characters remain: path.
    const std::string_view key = text.substr(kMissing.size(), text.size() - kMissing.size() - 1);
    return tl::unexpected(IntakeStop{missing_argument_text(tool, key, object), std::string(key)});
  }
  return stop("[tool error: " + std::string(tool) + ": " + details->text + "]");
}

// The argument object, or none when the arguments do not form one.
std::optional<base::Json> argument_object_of(const base::Json& arguments) {
  // A call without arguments counts as an empty object, so tools with only optional arguments
  // still work and the others report what is missing.
  if (arguments.is_null()) {
    return base::Json::object();
  }
  if (arguments.is_object()) {
    return arguments;
  }
  // Arguments may come as JSON encoded in a string: "{\"path\":\"a\"}" is unpacked, while "[1]"
  // parses but is not an object and gives none.
  if (arguments.is_string()) {
    std::optional<base::Json> parsed = base::tryParseJson(arguments.get_ref<const std::string&>());
    if (parsed && parsed->is_object()) {
      return parsed;
    }
  }
  return std::nullopt;
}

// The name ends up inside message texts, so invalid bytes are repaired first.
std::string safe_name_text(std::string_view name) {
  return base::isValidUtf8(name) ? std::string(name) : base::repairUtf8(name);
}

// Adds the launch folder to the gate's allowed folders unless it is the working folder or already
// listed. The check against the list keeps repeated calls from adding it again.
void allow_launch_dir(ToolContext& context) {
  if (same_folder(context.launch_dir, context.workdir)) {
    return;
  }
  const std::string launch = context.launch_dir.string();
  for (const std::string& dir : context.gate.policy().allowed_dirs) {
    if (same_folder(dir, context.launch_dir)) {
      return;
    }
  }
  context.gate.allow_dir(launch);
}

// The launch folder has to be allowed before the gate judges the call, since the verdict is
// reached with the gate's current policy.
IntakeResult gated(ToolContext& context, PreparedCall call) {
  allow_launch_dir(context);
  const SafetyVerdict verdict = safety_gate(context.gate, call, context.workdir);
  if (!verdict.allowed()) {
    return stop(verdict.refusal_text());
  }
  // A bash command must pass in both spellings, as written and unescaped, so escaping cannot hide
  // a command from the gate. The call that is returned keeps the command as written.
  if (const auto* bash = std::get_if<prepared::RunBash>(&call)) {
    const std::string unescaped = unescape_command(bash->command);
    if (unescaped != bash->command) {
      const SafetyVerdict second =
          safety_gate(context.gate, PreparedCall(prepared::RunBash{unescaped}), context.workdir);
      if (!second.allowed()) {
        return stop(second.refusal_text());
      }
    }
  }
  return call;
}

}  // namespace

// Later steps rely on earlier ones: the child gate and the readers need an object, and they get it
// after coerce_arguments has run on it. Any step may end the intake with a text.
IntakeResult prepare_tool_call(ToolContext& context, std::string_view name,
                               const base::Json& arguments) {
  const std::string tool = safe_name_text(canonical_tool_name(name));
  std::optional<base::Json> object = argument_object_of(arguments);
  if (!object) {
    return stop("[tool error: tool `" + tool + "`: arguments must be a JSON object]");
  }
  if (auto error = coerce_arguments(tool, *object)) {
    return stop(std::move(*error));
  }
  if (auto refusal = detail::child_safety_gate(context, tool, *object)) {
    return stop(std::move(*refusal));
  }
  // The name is resolved again without the repair, because the UTF-8 check below has to see the
  // original bytes; the repaired copy would pass it every time.
  const std::string_view written = canonical_tool_name(name);
  // Only the first dot separates: "files.read.all" means server "files" and tool "read.all". Names
  // such as ".read" or "files." have an empty half and are unknown.
  const std::size_t dot = written.find('.');
  if (dot != std::string_view::npos) {
    const std::string_view server = written.substr(0, dot);
    const std::string_view mcp_tool = written.substr(dot + 1);
    // A server or tool name must be text to reach a server at all.
    if (server.empty() || mcp_tool.empty() || !base::isValidUtf8(written)) {
      return stop("[unknown tool]");
    }
    // The argument object is handed on whole, with no reader to check individual keys, and the
    // call still has to pass the safety gate.
    PreparedCall call =
        prepared::McpCall{std::string(server), std::string(mcp_tool), std::move(*object)};
    const SafetyVerdict verdict = safety_gate(context.gate, call, context.workdir);
    if (!verdict.allowed()) {
      return stop(verdict.refusal_text());
    }
    return call;
  }
  const ToolRow* row = find_tool_row(tool);
  if (row == nullptr) {
    return stop("[unknown tool]");
  }
  // The row's reader knows nothing of the context, so the call it returns has yet to be judged by
  // gated().
  ReadResult call = row->read(*object);
  if (!call) {
    return reader_stop(tool, call.error(), *object);
  }
  return gated(context, std::move(*call));
}

}  // namespace kavrik
