/*
 * Lets the thread of a turn use the client for files and permissions. A request travels over the
 * turn channel with a promise inside, and the calling thread blocks until the promise is fulfilled
 * or dropped, so these calls must not run on the thread that has to deliver the answer. Files in
 * the session's folder go to the client first when it offers that, with the disk as fallback;
 * other files go straight to the disk. editor_file_request is the far end, which turns a file
 * request into a JSON-RPC call and passes the outcome to a callback.
 */
#include "kavrik_coding/editor_file_bridge.h"

#include <future>
#include <system_error>
#include <utility>

#include <base/log.h>

#include "coding_log.h"

namespace kavrik::coding {
namespace {

using detail::kAgentLog;

KernelError bridge_error(std::string text) { return KernelError::http(std::move(text)); }

// The disk's failure and the client's, together.
KernelError combined_error(const KernelError& disk, const KernelError& editor) {
  return bridge_error(disk.text() + "; " + editor.text());
}

bool is_not_found(const KernelError& error) {
  const auto* io = error.get_if<KernelError::Io>();
  // Compared with the portable condition, so the system's own code for a missing file matches too.
  return io != nullptr && io->source == std::errc::no_such_file_or_directory;
}

void warn_fallback(std::string_view message, const std::filesystem::path& path,
                   const KernelError& error) {
  base::logger(kAgentLog)->warn("{} path={} error={}", message, path.string(), error.text());
}

}  // namespace

std::filesystem::path normalize_path(const std::filesystem::path& path) {
  std::filesystem::path result;
  // Counts the named parts in the result, so that ".." cannot climb above the start: "/a/../../b"
  // gives "/b", and "../x" gives "x". The work is done on the text alone, without asking the disk.
  int kept = 0;
  for (const std::filesystem::path& part : path) {
    if (part == ".") continue;
    if (part == "..") {
      if (kept > 0) {
        result = result.parent_path();
        --kept;
      }
      continue;
    }
    // A trailing slash yields an empty last part; skipping it makes "/a/" equal to "/a".
    if (part.empty()) continue;
    result /= part;
    // The root is not counted, as a ".." must not remove it.
    if (part != part.root_path()) ++kept;
  }
  return result;
}

bool path_in_workdir(std::string_view workdir, std::string_view path) {
  const std::filesystem::path folder = normalize_path(std::filesystem::path(workdir));
  // An absolute path replaces the workdir in this join and is therefore tested as it stands, while
  // a relative one is taken from the workdir.
  const std::filesystem::path joined =
      normalize_path(std::filesystem::path(workdir) / std::filesystem::path(path));
  auto inside = joined.begin();
  // Compares whole parts, not characters, so "/work2/a" is not inside "/work". The folder itself
  // counts as inside.
  for (const std::filesystem::path& part : folder) {
    if (inside == joined.end() || *inside != part) return false;
    ++inside;
  }
  return true;
}

tl::expected<std::string, KernelError> forward_file_request(const TurnSender& sender,
                                                            EditorFileRequest request) {
  std::promise<EditorFileReply> reply;
  // The future has to be taken before the promise is moved into the request.
  std::future<EditorFileReply> answer = reply.get_future();
  // A failed send means that nobody receives any more, so waiting for an answer would be
  // pointless.
  if (!sender.send(FileRequest{std::move(request), std::move(reply)})) {
    return tl::unexpected(bridge_error(std::string(kEditorGone)));
  }
  try {
    EditorFileReply got = answer.get();
    if (!got) return tl::unexpected(bridge_error("editor: " + got.error()));
    return std::move(*got);
  } catch (const std::future_error&) {
    // A promise destroyed without a value makes get throw future_error. A request dropped on the
    // other side thus ends the wait with an error instead of hanging the turn.
    return tl::unexpected(bridge_error(std::string(kEditorGone)));
  }
}

tl::expected<std::string, KernelError> EditorFileBridge::read_text(
    const std::filesystem::path& path) {
  if (!read_via_client_ || !path_in_workdir(cwd_, path.string())) {
    return LocalFiles().read_text(path);
  }
  auto via_client =
      forward_file_request(sender_, EditorFileRequest{EditorFileRequest::Kind::read, path, {}});
  // The client's text is preferred, since it can hold edits that are not yet saved to disk.
  if (via_client) return via_client;
  warn_fallback("fs/read_text_file failed; reading the disk instead", path, via_client.error());
  auto from_disk = LocalFiles().read_text(path);
  // When both ways fail the caller gets both reasons, the disk's first.
  if (!from_disk) return tl::unexpected(combined_error(from_disk.error(), via_client.error()));
  return from_disk;
}

tl::expected<void, KernelError> EditorFileBridge::write_text(const std::filesystem::path& path,
                                                             std::string_view text) {
  if (!write_via_client_ || !path_in_workdir(cwd_, path.string())) {
    return LocalFiles().write_text(path, text);
  }
  auto via_client = forward_file_request(
      sender_, EditorFileRequest{EditorFileRequest::Kind::write, path, std::string(text)});
  if (via_client) return {};
  warn_fallback("fs/write_text_file failed; writing the disk instead", path, via_client.error());
  // The request took its own copy of the text, so the whole text is still here for the disk.
  auto to_disk = LocalFiles().write_text(path, text);
  if (!to_disk) return tl::unexpected(combined_error(to_disk.error(), via_client.error()));
  return {};
}

// Reads the whole file and writes it back longer through the two methods above, so an append
// follows the same choice between client and disk.
tl::expected<void, KernelError> EditorFileBridge::append_text(const std::filesystem::path& path,
                                                              std::string_view text) {
  auto existing = read_text(path);
  std::string whole;
  if (existing) {
    whole = std::move(*existing);
  } else if (!is_not_found(existing.error())) {
    // Writing after a failed read would replace the file with the new text alone, so the append
    // ends here.
    return tl::unexpected(existing.error());
  }
  whole.append(text);
  return write_text(path, whole);
}

PermissionAnswer AcpAsker::ask_permission(const PermissionRequest& request) {
  std::promise<PermissionAnswer> reply;
  std::future<PermissionAnswer> answer = reply.get_future();
  // Without an answer there is no permission: a failed send and a dropped promise both count as a
  // denial.
  if (!sender_.send(AskPermission{request, std::move(reply)})) return PermissionAnswer::deny;
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return PermissionAnswer::deny;
  }
}

// Puts the reason behind the standard text, as in "Invalid params: cwd must be an absolute path".
// Data without a text "message" is added as compact JSON.
std::string rpc_error_text(const JsonRpcError& error) {
  if (!error.data) return error.message;
  if (error.data->is_object()) {
    const auto reason = error.data->find("message");
    if (reason != error.data->end() && reason->is_string()) {
      return error.message + ": " + reason->get<std::string>();
    }
  }
  return error.message + ": " + base::dumpCompact(*error.data);
}

// Returns at once; done is called when the outcome is known, with the file's text for a read and
// an empty text for a successful write.
void editor_file_request(JsonRpcConnection& connection, const std::string& session_id,
                         const EditorFileRequest& request,
                         std::function<void(EditorFileReply)> done) {
  base::Json params = base::Json::object();
  params["sessionId"] = session_id;
  params["path"] = request.path;
  const bool read = request.kind == EditorFileRequest::Kind::read;
  if (read) {
    base::logger(kAgentLog)->info("fs/read_text_file path={}", request.path);
  } else {
    base::logger(kAgentLog)->info("fs/write_text_file path={} bytes={}", request.path,
                                  request.content.size());
    params["content"] = request.content;
  }
  connection.request(
      read ? "fs/read_text_file" : "fs/write_text_file", std::move(params),
      [read, done = std::move(done)](RpcOutcome outcome) {
        if (!outcome) return done(tl::unexpected(rpc_error_text(outcome.error())));
        if (!read) return done(std::string());
        const base::Json& answer = *outcome;
        // For an answer that is no object end() merely fills the variable; the check below tests
        // is_object first.
        const auto content = answer.is_object() ? answer.find("content") : answer.end();
        if (!answer.is_object() || content == answer.end() || !content->is_string()) {
          return done(tl::unexpected(
              std::string("the answer to fs/read_text_file holds no text \"content\"")));
        }
        return done(content->get<std::string>());
      });
}

}  // namespace kavrik::coding
