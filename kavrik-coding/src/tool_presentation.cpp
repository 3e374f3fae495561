#include "kavrik_coding/tool_presentation.h"

#include <array>
#include <utility>

#include "kavrik_conversation/chat/history.h"
#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_conversation/text/unicode_space.h"
#include "kavrik_tools/tools/todo_plan.h"

namespace kavrik::coding {
namespace {

struct KindOfTool {
  std::string_view tool;
  AcpToolKind kind;
};

constexpr std::array<KindOfTool, 17> kToolKinds = {{
    {"read_file", AcpToolKind::read},
    {"list_dir", AcpToolKind::read},
    {"memory_list", AcpToolKind::read},
    {"memory_recall", AcpToolKind::read},
    {"edit_file", AcpToolKind::edit},
    {"create_file", AcpToolKind::edit},
    {"append_file", AcpToolKind::edit},
    {"memory_save", AcpToolKind::edit},
    {"delete_file", AcpToolKind::remove},
    {"memory_forget", AcpToolKind::remove},
    {"search_files", AcpToolKind::search},
    {"web_search", AcpToolKind::search},
    {"web_search_multi", AcpToolKind::search},
    {"memory_search", AcpToolKind::search},
    {"run_bash", AcpToolKind::execute},
    {"todo", AcpToolKind::think},
    {"web_fetch", AcpToolKind::fetch},
}};

constexpr std::size_t kTitleDetailChars = 100;

// The text argument `key`, when the arguments hold one.
const std::string* text_argument(const base::Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const auto found = args.find(key);
  if (found == args.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

const std::string* first_text_argument(const base::Json& args, std::string_view key,
                                       std::string_view fallback) {
  const std::string* text = text_argument(args, key);
  return text ? text : text_argument(args, fallback);
}

// The argument whose text completes a tool's title.
const std::string* title_detail(std::string_view tool, const base::Json& args) {
  if (tool == "todo") return text_argument(args, "action");
  if (tool == "run_bash") return first_text_argument(args, "command", "cmd");
  if (tool == "web_fetch") return text_argument(args, "url");
  if (tool == "web_search" || tool == "search_files" || tool == "web_search_multi") {
    return first_text_argument(args, "query", "pattern");
  }
  if (tool == "enable_tools") {
    const auto found = args.find("tools");
    if (found != args.end() && found->is_array()) return nullptr;
    return text_argument(args, "tools");
  }
  return first_text_argument(args, "path", "file");
}

bool names_a_file(std::string_view tool) {
  return tool == "read_file" || tool == "edit_file" || tool == "create_file" ||
         tool == "append_file" || tool == "delete_file";
}

base::Json text_content(std::string_view text) {
  base::Json block = base::Json::object();
  block["type"] = "content";
  block["content"] = base::Json::object();
  block["content"]["type"] = "text";
  block["content"]["text"] = std::string(text);
  return block;
}

std::string_view plan_status(const TodoItem& item, bool& open_seen) {
  if (item.done) return "completed";
  if (open_seen) return "pending";
  open_seen = true;
  return "in_progress";
}

}  // namespace

std::string_view tool_kind_text(AcpToolKind kind) {
  switch (kind) {
    case AcpToolKind::read:
      return "read";
    case AcpToolKind::edit:
      return "edit";
    case AcpToolKind::remove:
      return "delete";
    case AcpToolKind::search:
      return "search";
    case AcpToolKind::execute:
      return "execute";
    case AcpToolKind::think:
      return "think";
    case AcpToolKind::fetch:
      return "fetch";
    case AcpToolKind::other:
      return "other";
  }
  return "other";
}

AcpToolKind tool_kind_for(std::string_view tool) {
  for (const KindOfTool& entry : kToolKinds) {
    if (entry.tool == tool) return entry.kind;
  }
  return AcpToolKind::other;
}

std::string tool_call_title(std::string_view tool, const base::Json& args) {
  std::string title(tool);
  for (char& c : title) {
    if (c == '_') c = ' ';
  }
  const std::string* detail = title_detail(tool, args);
  if (!detail) return title;
  const std::string_view trimmed = trim_space(*detail);
  if (trimmed.empty()) return title;
  return title + ": " + truncate_chars(trimmed, kTitleDetailChars);
}

std::string resolve_in_cwd(std::string_view cwd, std::string_view path) {
  if (path.starts_with('/')) return std::string(path);
  std::string joined(cwd);
  if (!joined.ends_with('/')) joined += '/';
  joined += path;
  return joined;
}

base::Json tool_call_locations(std::string_view tool, const base::Json& args,
                               std::string_view cwd) {
  base::Json locations = base::Json::array();
  if (!names_a_file(tool)) return locations;
  const std::string* path = text_argument(args, "path");
  if (!path || trim_space(*path).empty()) return locations;
  base::Json location = base::Json::object();
  location["path"] = resolve_in_cwd(cwd, *path);
  locations.push_back(std::move(location));
  return locations;
}

std::optional<base::Json> tool_call_diff(std::string_view tool, const base::Json& args,
                                         std::string_view cwd) {
  const std::string* path = text_argument(args, "path");
  if (!path) return std::nullopt;
  const std::string* new_text = nullptr;
  const std::string* old_text = nullptr;
  if (tool == "edit_file") {
    new_text = text_argument(args, "new");
    old_text = text_argument(args, "old");
  } else if (tool == "create_file" || tool == "append_file") {
    new_text = text_argument(args, "content");
  }
  if (!new_text) return std::nullopt;
  base::Json diff = base::Json::object();
  diff["type"] = "diff";
  diff["path"] = resolve_in_cwd(cwd, *path);
  if (old_text) diff["oldText"] = *old_text;
  diff["newText"] = *new_text;
  return diff;
}

base::Json tool_call_record(std::string_view tool_call_id, std::string_view tool,
                            const base::Json& args, std::string_view cwd, std::string_view status) {
  base::Json update = base::Json::object();
  update["sessionUpdate"] = "tool_call";
  update["toolCallId"] = std::string(tool_call_id);
  update["title"] = tool_call_title(tool, args);
  update["name"] = std::string(tool);
  update["kind"] = std::string(tool_kind_text(tool_kind_for(tool)));
  update["status"] = std::string(status);
  update["locations"] = tool_call_locations(tool, args, cwd);
  update["rawInput"] = args;
  return update;
}

base::Json tool_result_update(std::string_view tool, const base::Json& args,
                              std::string_view tool_call_id, std::string_view output, bool blocked,
                              const std::vector<EgressEntry>& egress, std::string_view cwd) {
  const bool failed = blocked || result_reports_failure(output);
  base::Json content = base::Json::array();
  if (!failed) {
    if (std::optional<base::Json> diff = tool_call_diff(tool, args, cwd)) {
      content.push_back(std::move(*diff));
    }
  }
  if (!trim_space(output).empty()) content.push_back(text_content(output));

  base::Json update = base::Json::object();
  update["sessionUpdate"] = "tool_call_update";
  update["toolCallId"] = std::string(tool_call_id);
  update["status"] = failed ? "failed" : "completed";
  update["content"] = std::move(content);
  update["rawOutput"] = std::string(output);
  if (!egress.empty()) update["_meta"] = egress_meta(egress);
  return update;
}

base::Json plan_entries_from_todo(const std::vector<TodoItem>& items) {
  base::Json entries = base::Json::array();
  bool open_seen = false;
  for (const TodoItem& item : items) {
    base::Json entry = base::Json::object();
    entry["content"] = item.item;
    entry["priority"] = "medium";
    entry["status"] = plan_status(item, open_seen);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<base::Json> plan_update_from_todo(const std::filesystem::path& state_dir,
                                                bool& plan_shown) {
  const std::vector<TodoItem> items = load_todo(state_dir);
  if (items.empty() && !plan_shown) return std::nullopt;
  plan_shown = true;
  base::Json update = base::Json::object();
  update["sessionUpdate"] = "plan";
  update["entries"] = plan_entries_from_todo(items);
  return update;
}

base::Json egress_meta(const std::vector<EgressEntry>& egress) {
  base::Json records = base::Json::array();
  for (const EgressEntry& entry : egress) {
    base::Json record = base::Json::object();
    record["host"] = entry.destination;
    record["purpose"] = entry.via;
    record["local"] = entry.local;
    records.push_back(std::move(record));
  }
  base::Json meta = base::Json::object();
  meta["kavrik"] = base::Json::object();
  meta["kavrik"]["egress"] = std::move(records);
  return meta;
}

base::Json model_call_meta(const ModelCallRecord& record, const base::Json& engine) {
  const auto count = [](const std::optional<std::uint64_t>& tokens) {
    return tokens ? base::Json(*tokens) : base::Json(nullptr);
  };
  const std::optional<ModelCallUsage>& usage = record.usage;
  base::Json call = base::Json::object();
  call["mode"] = record.model;
  call["engine"] = engine;
  call["purpose"] = std::string(record.phase);
  call["input_tokens"] = count(usage ? usage->prompt_tokens : std::nullopt);
  call["output_tokens"] = count(usage ? usage->reply_tokens : std::nullopt);
  base::Json meta = base::Json::object();
  meta["kavrik"] = base::Json::object();
  meta["kavrik"]["call"] = std::move(call);
  return meta;
}

}  // namespace kavrik::coding
