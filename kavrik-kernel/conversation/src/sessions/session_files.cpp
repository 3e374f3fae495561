/*
 * Saves and loads one session as a group of sibling files: the message list, a metadata object, a
 * transcript and a copy of the plan. A save appends transcript lines, merges the metadata,
 * replaces the message file and then refreshes the plan copy. It returns no error, and a failed
 * write does not stop the later steps. On loading, a missing or malformed file becomes empty
 * metadata or no messages. A separate sweep deletes temporaries left behind by interrupted atomic
 * writes.
 */
#include "kavrik_conversation/sessions/session_files.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include <base/log.h>
#include <base/text.h>

#include "kavrik_conversation/chat/prune_images.h"
#include "kavrik_conversation/sessions/json_file.h"
#include "kavrik_conversation/text/text_helpers.h"
#include "sessions/session_paths.h"

namespace kavrik {
namespace {

constexpr std::size_t kTaskChars = 200;

// The returned view points into `messages`, so it is valid only while that list stays unchanged.
// It is empty when no message qualifies.
std::string_view session_task_text(const std::vector<Message>& messages) {
  for (const Message& message : messages) {
    if (message.role == Role::User && message.tool_calls.empty()) return message.content;
  }
  return {};
}

// One matching call anywhere in the list is enough, however early it was made. The empty-function
// check comes first because invoking an empty std::function throws.
bool ended_task(const std::vector<Message>& messages,
                const std::function<bool(const ToolCall&)>& ends_task) {
  if (!ends_task) return false;
  return std::any_of(messages.begin(), messages.end(), [&](const Message& message) {
    return std::any_of(message.tool_calls.begin(), message.tool_calls.end(), ends_task);
  });
}

// An empty workdir stays empty instead of becoming some absolute path. When the path cannot be
// made absolute, the text falls back to workdir as given. The UTF-8 repair matters because the
// result is stored in JSON, while a path may hold arbitrary bytes.
std::string absolute_text(const std::string& workdir) {
  if (workdir.empty()) return {};
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(workdir, error);
  return base::repairUtf8(error ? workdir : absolute.string());
}

// Copies todo.json of the work folder beside the session, or removes a
// stale copy when the work folder has none.
void save_plan_copy(const std::filesystem::path& work_folder, const std::filesystem::path& copy) {
  // One error code serves every call below, and each call resets it, so the warning at the end
  // reports the last call made. A path that simply does not exist leaves it clear, so having
  // neither plan nor copy passes silently.
  std::error_code error;
  const std::filesystem::path plan = work_folder / "todo.json";
  if (std::filesystem::exists(plan, error)) {
    std::filesystem::copy_file(plan, copy, std::filesystem::copy_options::overwrite_existing,
                               error);
  } else if (std::filesystem::exists(copy, error)) {
    std::filesystem::remove(copy, error);
  }
  if (error) detail::session_warning("plan copy {}: {}", copy.string(), error.message());
}

}  // namespace

namespace {

constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kTempTagDigits = 8;

// "<file>.<8 hex digits>.tmp", as the atomic writer names its temporary.
bool is_write_leftover(std::string_view name) {
  // For "a.json.0123abcd.tmp" the suffix is cut first, leaving 15 characters; the last 8 are the
  // tag and the character at index 6 must be the dot. Uppercase hex digits do not match.
  if (!name.ends_with(kTempSuffix)) return false;
  name.remove_suffix(kTempSuffix.size());
  // The minimum is eight digits, the dot and one character of file name. This also keeps the index
  // arithmetic below from wrapping around.
  if (name.size() < kTempTagDigits + 2) return false;
  const std::string_view tag = name.substr(name.size() - kTempTagDigits);
  if (name[name.size() - kTempTagDigits - 1] != '.') return false;
  return std::all_of(tag.begin(), tag.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// Removes only regular files that match both the prefix and the temporary's name pattern, and
// returns how many were really deleted. An empty prefix matches every name, and a folder that
// cannot be opened gives 0.
std::size_t remove_stale_write_leftovers(const std::filesystem::path& folder,
                                         std::filesystem::file_time_type now,
                                         std::string_view prefix) {
  constexpr auto kMinimumAge = std::chrono::minutes(1);
  std::size_t removed = 0;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return 0;
  for (const std::filesystem::directory_entry& entry : it) {
    const std::string name = entry.path().filename().native();
    if (!name.starts_with(prefix) || !is_write_leftover(name)) continue;
    if (!entry.is_regular_file(error) || error) continue;
    const auto changed = entry.last_write_time(error);
    // A young temporary may belong to a write still in progress, and deleting it would break that
    // write's final rename. With `now` at 12:01:00, a file changed at 12:00:30 is kept and one
    // changed at 12:00:00 is removed.
    if (error || now - changed < kMinimumAge) continue;
    if (std::filesystem::remove(entry.path(), error) && !error) ++removed;
  }
  return removed;
}

std::filesystem::path sessions_dir(const std::filesystem::path& agent_home) {
  return agent_home / "sessions";
}

// A valid name is a single path component, so joining it to a folder cannot lead out of that
// folder. Dots inside the name are allowed.
bool is_valid_session_name(std::string_view name) {
  // The explicit length 3 keeps the NUL in the search set; without it the view would end before
  // that character.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// The result is an object in every case, so callers can look up keys without checking its type
// first. An invalid name, a missing file and malformed content all give an empty object.
base::Json read_session_meta(const std::filesystem::path& folder, std::string_view name) {
  if (!is_valid_session_name(name)) return base::Json::object();
  const std::filesystem::path path = detail::session_file(folder, name, ".meta.json");
  const std::optional<std::string> text = detail::read_session_text(path);
  if (!text) return base::Json::object();
  std::optional<base::Json> value = base::tryParseJson(*text);
  if (!value || !value->is_object()) {
    detail::session_warning("session meta {} is not a JSON object; read as empty", path.string());
    return base::Json::object();
  }
  return std::move(*value);
}

void detail::merge_session_meta(const std::filesystem::path& folder, std::string_view name,
                                const base::Json& fields, MetaSync sync) {
  // Keys absent from `fields` survive because the stored object is read first and then overlaid.
  // Stored {"msgs":4,"task":"x"} merged with {"msgs":6} is written as {"msgs":6,"task":"x"}.
  // Values are replaced whole, so nested objects are not merged.
  base::Json meta = read_session_meta(folder, name);
  for (const auto& [key, value] : fields.items()) meta[key] = value;
  const std::filesystem::path path = session_file(folder, name, ".meta.json");
  auto written =
      sync == MetaSync::Synced ? write_json_atomic(path, meta) : write_json_unsynced(path, meta);
  if (!written) session_warning("{}", written.error().text());
}

void update_session_meta(const std::filesystem::path& folder, std::string_view name,
                         const base::Json& fields) {
  if (!detail::check_session_name(name)) return;
  detail::merge_session_meta(folder, name, fields, detail::MetaSync::Synced);
}

// A missing file, a missing key and a value that is not a string all give nullopt, so a caller
// cannot tell them apart.
std::optional<std::string> read_session_policy(const std::filesystem::path& folder,
                                               std::string_view name) {
  const base::Json meta = read_session_meta(folder, name);
  const auto policy = meta.find("policy");
  if (policy == meta.end() || !policy->is_string()) return std::nullopt;
  return policy->get<std::string>();
}

tl::expected<void, KernelError> save_messages_file(const std::filesystem::path& path,
                                                   const std::vector<Message>& messages) {
  return write_text_atomic(path, pretty_messages_text(messages));
}

std::string pretty_messages_text(const std::vector<Message>& messages) {
  if (messages.empty()) return "[]";
  // The estimate only avoids repeated regrowth; a low value costs time, not correctness. One
  // message with 100 bytes of content and no images gives 2 + 164 = 166, and 186 bytes are
  // reserved with the extra eighth.
  std::size_t estimate = 2;
  for (const Message& message : messages) {
    estimate += message.content.size() + 64;
    for (const std::string& image : message.images) estimate += image.size() + 8;
  }
  // Each message is written on its own, so no tree of the whole
  // conversation is built; the pretty text of an element in the array is
  // its own pretty text indented one level (its strings hold no raw line
  // feeds).
  std::string text;
  text.reserve(estimate + estimate / 8);
  text += '[';
  for (std::size_t i = 0; i < messages.size(); ++i) {
    text += i == 0 ? "\n  " : ",\n  ";
    const std::string element = pretty_json_text(message_to_json(messages[i]));
    // `copied` marks how much of the element is already in `text`. Each pass copies up to and
    // including a line feed, then adds two spaces, so "{\n  \"a\": 1\n}" gains two spaces before
    // its second and third lines. The append after the loop adds what follows the last line feed.
    std::size_t copied = 0;
    for (std::size_t at = element.find('\n'); at != std::string::npos;
         at = element.find('\n', copied)) {
      text.append(element, copied, at + 1 - copied);
      text += "  ";
      copied = at + 1;
    }
    text.append(element, copied);
  }
  text += "\n]";
  return text;
}

tl::expected<std::vector<Message>, KernelError> parse_message_list(std::string_view text) {
  return messages_from_json_text(text);
}

// nullopt covers a refused name, an unreadable file and text that does not parse.
std::optional<std::vector<Message>> load_session_messages(const std::filesystem::path& folder,
                                                          std::string_view name) {
  if (!detail::check_session_name(name)) return std::nullopt;
  const std::filesystem::path path = detail::session_file(folder, name, ".json");
  const std::optional<std::string> text = detail::read_session_text(path);
  if (!text) return std::nullopt;
  auto messages = parse_message_list(*text);
  if (!messages) {
    detail::session_warning("session {} does not read as a message list: {}", path.string(),
                            messages.error().text());
    return std::nullopt;
  }
  return std::move(*messages);
}

void save_session_state(const std::filesystem::path& folder, const std::optional<std::string>& name,
                        const std::vector<Message>& messages, const SessionSave& save,
                        TranscriptCursor& cursor, const base::Clock& clock) {
  if (!name || !detail::check_session_name(*name)) return;
  // The transcript's cursor goes into the one meta write of the save, which
  // keeps its place right after the transcript lines: every synced write
  // costs the turn a flush to disk.
  base::Json fields = base::Json::object();
  if (const auto next = detail::append_transcript_lines(cursor, folder, *name, messages)) {
    fields["transcript_next"] = *next;
  }
  fields["updated"] = base::formatLocal(clock.now(), "%Y-%m-%d %H:%M");
  fields["task"] = truncate_chars(session_task_text(messages), kTaskChars);
  // A status given by the caller wins; the tool calls are inspected only when there is none.
  fields["status"] = save.status                            ? *save.status
                     : ended_task(messages, save.ends_task) ? "done"
                                                            : "running";
  // transcript_start falls back on this count when the metadata holds no usable "transcript_next".
  fields["msgs"] = messages.size();
  fields["policy"] = save.policy;
  fields["workdir"] = absolute_text(save.workdir);
  update_session_meta(folder, *name, fields);

  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const std::filesystem::path path = detail::session_file(folder, *name, ".json");
  // Pruning builds a separate list for the file and leaves the caller's messages as they are.
  // Without images that step is skipped and the list is written directly.
  const bool has_images = std::any_of(messages.begin(), messages.end(),
                                      [](const Message& m) { return !m.images.empty(); });
  auto written = has_images ? save_messages_file(path, prune_old_images(messages))
                            : save_messages_file(path, messages);
  if (!written) {
    detail::session_warning("{}", written.error().text());
  }
  save_plan_copy(save.work_folder, detail::session_file(folder, *name, ".todo.json"));
}

}  // namespace kavrik
