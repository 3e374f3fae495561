#include "kavrik_coding/tool_presentation.h"

#include <utility>

#include "acp_params.h"
#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_conversation/text/unicode_space.h"
#include "kavrik_tools/tools/todo_plan.h"

namespace kavrik::coding {
namespace {

using detail::text_argument;

// Counts characters of the detail, not of the whole title.
constexpr std::size_t kTitleDetailChars = 100;

base::Json text_content(std::string_view text) {
  base::Json block = base::Json::object();
  block["type"] = "content";
  block["content"] = base::Json::object();
  block["content"]["type"] = "text";
  block["content"]["text"] = std::string(text);
  return block;
}

// The first open item is taken as the one being worked on. Items done, open, open give completed,
// in_progress, pending. The flag belongs to the caller and must start false for each list.
std::string_view plan_status(const TodoItem& item, bool& open_seen) {
  if (item.done) return "completed";
  if (open_seen) return "pending";
  open_seen = true;
  return "in_progress";
}

}  // namespace

std::string_view tool_kind_text(ToolActivity kind) {
  switch (kind) {
    case ToolActivity::read:
      return "read";
    case ToolActivity::edit:
      return "edit";
    case ToolActivity::remove:
      return "delete";
    case ToolActivity::search:
      return "search";
    case ToolActivity::execute:
      return "execute";
    case ToolActivity::think:
      return "think";
    case ToolActivity::fetch:
      return "fetch";
    case ToolActivity::other:
      return "other";
  }
  // Reached for a value outside the enum, which the switch doesn't cover.
  return "other";
}

ToolActivity tool_kind_for(std::string_view tool) { return tool_show(tool).activity; }

// Tries the tool's main argument, then its fallback. Null means that neither is named for the tool
// or present as text in the arguments.
const std::string* tool_call_detail(std::string_view tool, const base::Json& args) {
  const ToolShow show = tool_show(tool);
  if (!show.detail.empty()) {
    if (const std::string* text = text_argument(args, show.detail)) return text;
  }
  if (show.detail_fallback.empty()) return nullptr;
  return text_argument(args, show.detail_fallback);
}

// The tool name with spaces for underscores, plus the detail when there is one: "read_file" with
// the detail "src/a.cpp" gives "read file: src/a.cpp". A blank detail leaves the name alone,
// without a hanging colon.
std::string tool_call_title(std::string_view tool, const base::Json& args) {
  std::string title(tool);
  for (char& c : title) {
    if (c == '_') c = ' ';
  }
  const std::string* detail = tool_call_detail(tool, args);
  if (!detail) return title;
  const std::string_view trimmed = trim_space(*detail);
  if (trimmed.empty()) return title;
  return title + ": " + truncate_chars(trimmed, kTitleDetailChars);
}

// Joins as text and doesn't touch the disk: "/w" or "/w/" with "a.txt" gives "/w/a.txt", and an
// absolute path stays as it is. Parts like ".." are not folded.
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
  // An empty array, not null, stands for a tool that names no file or a call with a blank path.
  if (!tool_show(tool).names_file) return locations;
  const std::string* path = text_argument(args, "path");
  if (!path || trim_space(*path).empty()) return locations;
  base::Json location = base::Json::object();
  location["path"] = resolve_in_cwd(cwd, *path);
  locations.push_back(std::move(location));
  return locations;
}

// Built from the call's arguments and not from the file, so it shows the change asked for. Without
// a path or new text there is no diff.
std::optional<base::Json> tool_call_diff(std::string_view tool, const base::Json& args,
                                         std::string_view cwd) {
  const std::string* path = text_argument(args, "path");
  if (!path) return std::nullopt;
  const std::string* new_text = nullptr;
  const std::string* old_text = nullptr;
  switch (tool_show(tool).change) {
    case ToolChange::replace:
      new_text = text_argument(args, "new");
      old_text = text_argument(args, "old");
      break;
    case ToolChange::content:
      new_text = text_argument(args, "content");
      break;
    case ToolChange::none:
      break;
  }
  if (!new_text) return std::nullopt;
  base::Json diff = base::Json::object();
  diff["type"] = "diff";
  diff["path"] = resolve_in_cwd(cwd, *path);
  // Left out for tools that write whole content, where the old text is not known from the
  // arguments.
  if (old_text) diff["oldText"] = *old_text;
  diff["newText"] = *new_text;
  return diff;
}

// Announces a call. The id must be the one later given to tool_result_update, as it is what links
// the two.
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
                              std::string_view tool_call_id, std::string_view output, bool failed,
                              const std::vector<EgressEntry>& egress, std::string_view cwd) {
  base::Json content = base::Json::array();
  // The diff would look the same for an edit that was never made, so a failed call shows its
  // output alone.
  if (!failed) {
    if (std::optional<base::Json> diff = tool_call_diff(tool, args, cwd)) {
      content.push_back(std::move(*diff));
    }
  }
  // Blank output adds no content block, but rawOutput below still carries it unchanged.
  if (!trim_space(output).empty()) content.push_back(text_content(output));

  base::Json update = base::Json::object();
  update["sessionUpdate"] = "tool_call_update";
  update["toolCallId"] = std::string(tool_call_id);
  update["status"] = failed ? "failed" : "completed";
  update["content"] = std::move(content);
  update["rawOutput"] = std::string(output);
  // The field is present just when there are records, so a client can tell by its absence that
  // none were given.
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
    // The order of items matters here, as the flag passes from one entry to the next.
    entry["status"] = plan_status(item, open_seen);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<base::Json> plan_update_from_todo(const std::filesystem::path& state_dir,
                                                bool& plan_shown) {
  const std::vector<TodoItem> items = load_todo(state_dir);
  // An empty list is skipped until a plan has been shown. After that it is sent, so that a client
  // clears its old plan: empty sends nothing, two items send two entries, empty again sends an
  // empty plan. The caller keeps plan_shown between calls.
  if (items.empty() && !plan_shown) return std::nullopt;
  plan_shown = true;
  base::Json update = base::Json::object();
  update["sessionUpdate"] = "plan";
  update["entries"] = plan_entries_from_todo(items);
  return update;
}

// The records sit under a "kavrik" key, which keeps them apart from other data in _meta.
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
  // An unknown count is written as null, so it can't be mistaken for a real count of 0.
  const auto count = [](const std::optional<std::uint64_t>& tokens) {
    return tokens ? base::Json(*tokens) : base::Json(nullptr);
  };
  const std::optional<ModelCallUsage>& usage = record.usage;
  base::Json call = base::Json::object();
  call["mode"] = record.model;
  call["engine"] = engine;
  call["purpose"] = std::string(record.phase);
  // Without usage both token fields are still present, as null.
  call["input_tokens"] = count(usage ? usage->prompt_tokens : std::nullopt);
  call["output_tokens"] = count(usage ? usage->reply_tokens : std::nullopt);
  base::Json meta = base::Json::object();
  meta["kavrik"] = base::Json::object();
  meta["kavrik"]["call"] = std::move(call);
  return meta;
}

}  // namespace kavrik::coding
