/*
 * Serves the session list, one session's messages, the choice of the current session and its plan.
 * Listing reads each session's metadata, then as little of the conversation file as it can: a head
 * when the title is already stored, the text up to the first fitting user message otherwise. The
 * scanner steps over array elements by brackets and strings and parses just the objects it needs.
 * Names from requests are cut to their last path part before they are used.
 */
#include "kavrik_general/api/sessions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include <base/files.h>
#include <base/text.h>
#include <base/text_walk.h>

#include <kavrik_conversation/chat/injected_notes.h>
#include <kavrik_conversation/sessions/session_files.h>

#include "kavrik_general/api/settings.h"
#include "kavrik_general/api/web_chat.h"

namespace kavrik::general {
namespace {

constexpr std::string_view kConversationSuffix = ".json";
// Enough of a conversation's start to see whether it opens a message array.
constexpr std::size_t kHeadBytes = 4096;
// A conversation larger than this is not read for a title.
constexpr std::uint64_t kMaxConversationBytes = std::uint64_t{1} << 30;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Returns text.size() when only white space is left, so callers must check the bound before
// indexing.
std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && is_json_space(text[at])) ++at;
  return at;
}

// The end of the string whose opening quote is at `at`, past its closing
// quote; npos when it does not end.
std::size_t skip_string(std::string_view text, std::size_t at) {
  const std::size_t start = at + 1;
  std::size_t from = start;
  while (from < text.size()) {
    const void* found = std::memchr(text.data() + from, '"', text.size() - from);
    if (!found) return std::string_view::npos;
    const std::size_t quote =
        static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    // A quote ends the string when an even number of backslashes precedes it: in "a\"b" the inner
    // quote has one and is skipped, in "a\\" the last quote has two and closes. The bound `start`
    // keeps the count inside the string.
    std::size_t backslashes = 0;
    while (quote - backslashes > start && text[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote + 1;
    from = quote + 1;
  }
  return std::string_view::npos;
}

// The end of the JSON value that starts at `at` (no white space before
// it), found by its brackets and strings without building it; npos when
// the text ends first or a bracket does not match.
std::size_t skip_value(std::string_view text, std::size_t at) {
  // One counter serves both kinds of bracket; whether the pairs agree is left to the parser that
  // gets the object afterwards.
  std::size_t depth = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '"') {
      // Strings are stepped over whole, so a bracket inside message text does not change the
      // depth.
      at = skip_string(text, at);
      if (at == std::string_view::npos) return at;
      if (depth == 0) return at;
    } else if (c == '[' || c == '{') {
      ++depth;
      ++at;
    } else if (c == ']' || c == '}') {
      if (depth == 0) return std::string_view::npos;
      ++at;
      if (--depth == 0) return at;
    } else if (depth == 0) {
      // A bare value such as 12 or true has no closing mark, so it ends before white space, a
      // comma or a closing bracket, or with the text.
      while (at < text.size() && !is_json_space(text[at]) && text[at] != ',' && text[at] != ']' &&
             text[at] != '}') {
        ++at;
      }
      return at;
    } else {
      ++at;
    }
  }
  return std::string_view::npos;
}

// The text with every run of Unicode white space made one space and none at
// either end.
std::string collapse_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A space is written only when a later character follows, which drops trailing white space; the
  // test on `out` drops leading white space. "  a \n b " becomes "a b". Invalid bytes are copied
  // as they are.
  bool pending_space = false;
  std::size_t at = 0;
  while (at < text.size()) {
    const base::Utf8Char c = base::utf8CharAt(text, at);
    if (c.valid && base::isUnicodeSpace(c.codePoint)) {
      pending_space = !out.empty();
    } else {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      out.append(text.substr(at, c.length));
    }
    at += c.length;
  }
  return out;
}

// The first `count` characters of the text, and whether anything was cut.
std::pair<std::string_view, bool> first_chars(std::string_view text, std::size_t count) {
  // Steps by whole UTF-8 characters, so the cut does not split one. The returned view points into
  // `text`, which must outlive it.
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) {
    at += base::utf8CharAt(text, at).length;
  }
  return {text.substr(0, at), at < text.size()};
}

// The title a message gives, when it qualifies.
std::optional<std::string> message_title(const base::Json& message) {
  if (!message.is_object()) return std::nullopt;
  const auto role = message.find("role");
  if (role == message.end() || !role->is_string() ||
      role->get_ref<const std::string&>() != "user") {
    return std::nullopt;
  }
  const auto content = message.find("content");
  // Content that is not a string counts as empty, so the search goes on to the next message.
  const std::string text = content != message.end() && content->is_string()
                               ? collapse_space(content->get_ref<const std::string&>())
                               : std::string();
  // These tests see the collapsed text, so white space before the nudge does not hide it.
  if (text.empty() || text.starts_with(kContinueNudge) || is_injected_note(text)) {
    return std::nullopt;
  }
  const auto [kept, cut] = first_chars(text, kMaxTitleChars);
  // The ellipsis comes on top of the limit: a cut title has kMaxTitleChars characters plus one.
  return cut ? std::string(kept) + "\u2026" : std::string(kept);
}

// A missing key and a value of another type both give an empty string, so callers need just one
// test.
std::string meta_text(const base::Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

// Up to `limit` bytes from the start of the file; none when it cannot be
// read.
std::optional<std::string> read_head(const std::filesystem::path& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string head(limit, '\0');
  std::size_t filled = 0;
  bool failed = false;
  // read() may return fewer bytes than asked for or be interrupted by a signal, so it is repeated
  // until the limit, the end of the file or a real error.
  while (filled < limit) {
    const ssize_t got = ::read(fd, head.data() + filled, limit - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failed = true;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  if (failed) return std::nullopt;
  // Drops the zero bytes that a file shorter than the limit left unfilled.
  head.resize(filled);
  return head;
}

// One read of a listed conversation: the whole file when a title is wanted,
// else its head (the whole file only when the head cannot tell).
ConversationHead read_conversation(const std::filesystem::path& path, bool want_title) {
  if (!want_title) {
    const auto head = read_head(path, kHeadBytes);
    if (!head) return {};
    // A head shorter than kHeadBytes is the whole file. A full head of nothing but white space
    // does not show the first character, so the file is then read whole.
    if (head->size() < kHeadBytes || !base::trim(*head).empty()) {
      return scan_conversation(*head, false);
    }
  }
  const auto text = base::readFile(path, kMaxConversationBytes);
  if (!text) return {};
  return scan_conversation(*text, want_title);
}

// A JSON file's value when it is an array; [] otherwise.
base::Json read_array_file(const std::filesystem::path& path) {
  const auto text = base::readFile(path);
  if (!text) return base::Json::array();
  auto value = base::tryParseJson(*text);
  if (!value || !value->is_array()) return base::Json::array();
  return std::move(*value);
}

}  // namespace

// Both separators count on every platform: "a/b\c" gives "c", and "a/" gives an empty name.
std::string_view session_base_name(std::string_view name) {
  const std::size_t last = name.find_last_of("/\\");
  return last == std::string_view::npos ? name : name.substr(last + 1);
}

// Length is in bytes, 1 to 128. Dots, spaces and non-ASCII letters are refused, so a chosen name
// is a plain file name stem.
bool is_choosable_session_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || base::isAsciiDigit(c) || c == '_' ||
           c == '-';
  });
}

// Expects '[' followed by '{' or ']', with white space allowed around them: "[]" is a message
// array without a title, "[1]" is none. Elements are then visited in order until one gives a
// title.
ConversationHead scan_conversation(std::string_view text, bool want_title) {
  ConversationHead head;
  std::size_t at = skip_space(text, 0);
  if (at >= text.size() || text[at] != '[') return head;
  at = skip_space(text, at + 1);
  if (at >= text.size() || (text[at] != '{' && text[at] != ']')) return head;
  // Set before the elements are looked at, so a text cut off after its first brace, as a head may
  // be, still counts as a message array.
  head.is_message_array = true;
  if (!want_title || text[at] == ']') return head;
  while (at < text.size()) {
    const std::size_t end = skip_value(text, at);
    if (end == std::string_view::npos) return head;
    if (text[at] == '{') {
      // Parsing one object at a time avoids building the whole conversation for a title that is
      // often near its start. An object that does not parse ends the search but leaves
      // is_message_array set.
      const auto message = base::tryParseJson(text.substr(at, end - at));
      if (!message) return head;
      if (auto title = message_title(*message)) {
        head.title = std::move(title);
        return head;
      }
    }
    at = skip_space(text, end);
    if (at >= text.size() || text[at] != ',') return head;
    at = skip_space(text, at + 1);
  }
  return head;
}

// A stored title of white space counts as none, so "  " falls through to the message title and
// then to the name.
std::string session_title(const base::Json& meta, std::string_view name,
                          const std::optional<std::string>& message_title) {
  const std::string stored = meta_text(meta, "title");
  const std::string_view trimmed = base::trimUnicodeSpace(stored);
  if (!trimmed.empty()) return std::string(trimmed);
  if (message_title) return *message_title;
  return std::string(name);
}

base::Json list_sessions(const std::filesystem::path& folder) {
  base::Json sessions = base::Json::array();
  for (const SessionFile& file : session_files(folder)) {
    // The limit counts entries, not files, so skipped files do not use up places.
    if (sessions.size() == kMaxListedSessions) break;
    const base::Json meta = read_session_meta(folder, file.name);
    const bool has_title = !base::trimUnicodeSpace(meta_text(meta, "title")).empty();
    // The conversation is searched for a title only when the metadata has none, which saves a full
    // read per titled session.
    const ConversationHead head = read_conversation(file.path, !has_title);
    if (!head.is_message_array) continue;
    base::Json entry = base::Json::object();
    entry["name"] = file.name;
    entry["title"] = session_title(meta, file.name, head.title);
    entry["mtime"] = file.mtime;
    entry["status"] = meta_text(meta, "status");
    entry["policy"] = meta_text(meta, "policy");
    // first_chars() returns a view into the temporary from meta_text(), so the copy must be made
    // within this same expression.
    entry["task"] = std::string(first_chars(meta_text(meta, "task"), kMaxTaskChars).first);
    sessions.push_back(std::move(entry));
  }
  return sessions;
}

Reply handle_sessions(const ApiState& state) {
  base::Json reply = base::Json::object();
  reply["sessions"] = list_sessions(sessions_dir(state.home));
  return no_store(json_reply(reply));
}

Reply handle_session_get(const ApiState& state, const ApiRequest& request) {
  auto name = query_param(request, "name");
  if (!name) return std::move(name.error());
  // An absent name is treated as empty. Cutting to the last part keeps the path inside the
  // sessions folder: "../../x" reads "x.json", and ".." reads "...json".
  const std::string base_name(session_base_name(name->value_or("")));
  base::Json messages = base::Json::array();
  // A zero byte would end the path early when it reaches the system and open another file, so such
  // a name gets an empty list without a read.
  if (base_name.find('\0') == std::string::npos) {
    messages =
        read_array_file(sessions_dir(state.home) / (base_name + std::string(kConversationSuffix)));
  }
  base::Json reply = base::Json::object();
  // json_reply() refuses text that is not UTF-8, so without the repair an odd name would turn the
  // reply into a 500.
  reply["name"] = base::repairUtf8(base_name);
  reply["messages"] = std::move(messages);
  return no_store(json_reply(reply));
}

Reply handle_session_post(ApiState& state, const base::Json& body) {
  const auto name = body.is_object() ? body.find("name") : body.end();
  if (!body.is_object() || name == body.end() || !name->is_string()) {
    return api_error(400, "name required");
  }
  // The name is cut first and checked afterwards: "x/abc" selects "abc", while "abc/" leaves
  // nothing and is refused as missing. Whether a conversation of that name exists is not checked.
  const std::string base_name(session_base_name(name->get_ref<const std::string&>()));
  if (base_name.empty()) return api_error(400, "name required");
  if (!is_choosable_session_name(base_name)) return api_error(400, "invalid session name");
  set_current_session(state, base_name);
  base::Json reply = base::Json::object();
  reply["session"] = base_name;
  return no_store(json_reply(reply));
}

Reply handle_plan(const ApiState& state) {
  base::Json plan = base::Json::array();
  if (state.session()) plan = read_array_file(state.workdir() / "todo.json");
  base::Json reply = base::Json::object();
  reply["plan"] = std::move(plan);
  return no_store(json_reply(reply));
}

}  // namespace kavrik::general
