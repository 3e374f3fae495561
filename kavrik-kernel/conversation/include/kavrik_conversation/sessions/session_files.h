#pragma once
// Named sessions on disk, in the sessions folder of the agent home:
//   <name>.json              the whole conversation (pretty JSON array)
//   <name>.meta.json         SessionMeta: facts about it, merged key by key
//   <name>.transcript.jsonl  every message once, compact, images left out
//   <name>.todo.json         a copy of the work folder's todo.json
// and, for a session that a host keeps open across turns, its agent's
//   <name>.files/            state folder (todo list, pending images, backups)
//   <name>.state.json        run checkpoint
// Saving never reports a failure to the turn: file-system and JSON errors
// are logged as warnings (naming the path) and the turn goes on. A reader
// that finds nothing usable gives none or an empty object, never a partial
// load. JSON files are published whole through write_json_atomic.
//
// A session name must be one file-name component: names with "/", "\",
// NUL, or that are "." or ".." are refused here (reads give nothing, writes
// do nothing), so no name reaches outside the sessions folder.
//
// Threading: call from the thread that runs the turn; no locks. Two
// processes saving one session overwrite each other's whole files; their
// transcript lines never interleave inside a line.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/clock.h>
#include <base/json.h>
#include <tl/expected.hpp>

#include "kavrik_conversation/chat/message.h"
#include "kavrik_conversation/errors/kernel_error.h"

namespace kavrik {

// <agent home>/sessions.
std::filesystem::path sessions_dir(const std::filesystem::path& agent_home);

// Removes, from `folder` (not below it), the temporary files that an atomic
// write killed before its rename left behind ("<file>.<8 hex digits>.tmp",
// the file's name starting with `prefix`) and that were last changed a
// minute or more before `now`; a younger one may belong to a write still
// under way in another process. Best effort: failures are ignored. Returns
// the number removed.
std::size_t remove_stale_write_leftovers(const std::filesystem::path& folder,
                                         std::filesystem::file_time_type now,
                                         std::string_view prefix = {});

// <folder>/<name><suffix>.
std::filesystem::path session_file(const std::filesystem::path& folder, std::string_view name,
                                   std::string_view suffix);

// A hosted session's state folder: <sessions>/<id>.files.
std::filesystem::path session_state_dir(const std::filesystem::path& sessions_dir,
                                        const std::string& session_id);
// A hosted session's run checkpoint: <sessions>/<id>.state.json.
std::filesystem::path session_checkpoint_path(const std::filesystem::path& sessions_dir,
                                              const std::string& session_id);

// True when the sessions folder holds a file or folder named by the id and
// one of ".json", ".meta.json", ".state.json", ".transcript.jsonl",
// ".files": the id is taken on disk. An entry whose metadata cannot be read
// counts as absent.
bool session_files_exist(const std::filesystem::path& sessions_dir, std::string_view id);

// True for a name that is a single file-name component.
bool is_valid_session_name(std::string_view name);

// Where the transcript of the agent's session stands. One per agent.
struct TranscriptCursor {
  // The session for which `next` was computed.
  std::optional<std::string> name;
  // Index of the first message not yet in the transcript.
  std::size_t next = 0;
  // Set by the turn loop after a context reset: the next append records the
  // new user message (message 1).
  bool reset_pending = false;
};

// The stored SessionMeta object; an empty object when the file is missing,
// unreadable, not JSON or not an object.
base::Json read_session_meta(const std::filesystem::path& folder, std::string_view name);

// Merges `fields` into the stored SessionMeta (a known key changes in place,
// a new one goes to the end) and writes it back. Failures are logged.
void update_session_meta(const std::filesystem::path& folder, std::string_view name,
                         const base::Json& fields);

// The "policy" text of the SessionMeta, empty text included.
std::optional<std::string> read_session_policy(const std::filesystem::path& folder,
                                               std::string_view name);

// Appends the messages not yet in <name>.transcript.jsonl, one compact line
// each, images removed. Does nothing without a name.
void append_session_transcript(TranscriptCursor& cursor, const std::filesystem::path& folder,
                               const std::optional<std::string>& name,
                               const std::vector<Message>& messages);

// Writes the messages as one pretty JSON array ("[]" when empty).
tl::expected<void, KernelError> save_messages_file(const std::filesystem::path& path,
                                                   const std::vector<Message>& messages);

// The text save_messages_file writes: the messages' pretty JSON array.
std::string pretty_messages_text(const std::vector<Message>& messages);

// The conversation in <name>.json; nullopt when missing, unreadable or not
// a valid message list (a warning names the path).
std::optional<std::vector<Message>> load_session_messages(const std::filesystem::path& folder,
                                                          std::string_view name);

// One JSON array of messages, white space around it allowed.
tl::expected<std::vector<Message>, KernelError> parse_message_list(std::string_view text);

// What a save after a turn records besides the conversation.
struct SessionSave {
  // The work folder as given (made absolute for "workdir").
  std::string workdir;
  // Where todo.json is looked for.
  std::filesystem::path work_folder;
  std::string policy;
  // "done" or another status; absent: "done" when the model made a call
  // that `ends_task` accepts, else "running".
  std::optional<std::string> status;
  // Whether a call ends the task (the finish tool); read only when `status`
  // is absent. Empty: no call does.
  std::function<bool(const ToolCall& call)> ends_task;
};

// The save after a turn: transcript, <name>.json (old images pruned), the
// plan copy and the SessionMeta fields. Does nothing without a name.
void save_session_state(const std::filesystem::path& folder, const std::optional<std::string>& name,
                        const std::vector<Message>& messages, const SessionSave& save,
                        TranscriptCursor& cursor, const base::Clock& clock);

}  // namespace kavrik
