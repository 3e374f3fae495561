#pragma once
// The session and plan endpoints of the web API: the list of stored chat
// sessions (GET /api/sessions), one session's messages (GET /api/session),
// the choice of the session the next chat continues (POST /api/session) and
// the todo plan of the work folder (GET /api/plan). They read the files the
// session writer keeps in the agent home's "sessions" folder and the work
// folder's "todo.json" afresh on every request and never write a file. A
// file that is missing, unreadable, malformed or not UTF-8 reads as empty:
// the read endpoints always answer 200.
//
// The list shows conversations only: a conversation file of the folder
// (session_files, session_listing.h) whose text is a JSON array of
// messages; files holding anything else are left out.
//
// Threading: the handlers run on the server's worker threads; the state's
// locks are held only to copy or set the session name and work folder.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/json.h>

#include <kavrik_conversation/sessions/session_listing.h>

#include "kavrik_general/api/api_router.h"
#include "kavrik_general/api/api_state.h"
#include "kavrik_general/api/reply.h"

namespace kavrik::general {

// How many sessions the list shows, newest first.
inline constexpr std::size_t kMaxListedSessions = 60;
// Titles taken from a user message are cut to this many characters.
inline constexpr std::size_t kMaxTitleChars = 60;
// A meta task is cut to this many characters, with no mark.
inline constexpr std::size_t kMaxTaskChars = 80;
// The nudge the turn loop adds as a user message; never a title.
inline constexpr std::string_view kContinueNudge = "Continue: keep making";

// The part of `name` after its last "/" or "\" (the whole text without
// either); may be empty.
std::string_view session_base_name(std::string_view name);

// Whether a chosen session name has the form of an ACP session id:
// 1 to 128 characters of A-Z, a-z, 0-9, "_" and "-".
bool is_choosable_session_name(std::string_view name);

// What one read of a conversation file tells the list: whether it holds a
// message array, and the first user message fit to be a title (already
// collapsed and cut), if asked for and found.
struct ConversationHead {
  bool is_message_array = false;
  std::optional<std::string> title;
};

// Scans a conversation's text element by element, stopping at the first
// qualifying user message: the rest of the array is not parsed.
ConversationHead scan_conversation(std::string_view text, bool want_title);

// The title of a session: the meta title trimmed, else the first qualifying
// user message, else the name.
std::string session_title(const base::Json& meta, std::string_view name,
                          const std::optional<std::string>& message_title);

// {"name", "title", "mtime", "status", "policy", "task"} of the newest
// conversations of the folder.
base::Json list_sessions(const std::filesystem::path& folder);

Reply handle_sessions(const ApiState& state);
Reply handle_session_get(const ApiState& state, const ApiRequest& request);
Reply handle_session_post(ApiState& state, const base::Json& body);
Reply handle_plan(const ApiState& state);

}  // namespace kavrik::general
