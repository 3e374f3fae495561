#pragma once
// The turn thread's two ways to the ACP client: EditorFileBridge, the file
// access of a session's file tools, which reads and writes files inside the
// session's working folder through the client's fs/read_text_file and
// fs/write_text_file (so that an editor serves its unsaved buffers and sees
// the agent's writes), and AcpAsker, the permission asker of the turn.
// Both put their request on the turn channel and block on its one-shot
// reply, without a time limit; the prompt's connection task answers it
// (editor_file_request here, the permission dialogue in prompt_turn.h).
//
// Each bridge operation asks the client only when the client announced that
// capability in initialize and the path lies inside the working folder;
// otherwise, and when the client fails, the disk serves it (LocalFiles). A
// failure of the client is logged as a warning and then answered from the
// disk; only when the disk fails too does the tool see an error, which
// then names both ("<disk error>; editor: <client error>").
//
// Threading: the bridge and the asker are called from the turn thread only,
// one request at a time; editor_file_request runs on the connection's
// thread. The bridge copies the capability flags when it is built, so a
// later initialize does not change a running turn.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "kavrik_agent/hosting/turn_channel.h"
#include "kavrik_coding/json_rpc.h"
#include "kavrik_conversation/errors/kernel_error.h"
#include "kavrik_tools/safety/safety_policy.h"
#include "kavrik_tools/tool_base/file_access.h"

namespace kavrik::coding {

// The bridge's own failures. They are of the kernel's plain-text kind
// (never Io, so never "not found").
inline constexpr std::string_view kEditorGone = "the editor connection is gone";

// The path's components walked in order: "." skipped, ".." drops the last
// kept name (nothing at the root), names and the root kept.
std::filesystem::path normalize_path(const std::filesystem::path& path);

// Whether `path` (relative ones joined to `workdir`) lies inside `workdir`,
// both normalised, compared component by component; nothing on the disk is
// consulted and symbolic links are not resolved.
bool path_in_workdir(std::string_view workdir, std::string_view path);

// Puts the request on the channel and blocks for the client's answer: the
// text, or "editor: <client error>", or kEditorGone when the channel or the
// reply is gone.
tl::expected<std::string, KernelError> forward_file_request(const TurnSender& sender,
                                                            EditorFileRequest request);

class EditorFileBridge final : public FileAccess {
 public:
  EditorFileBridge(std::string cwd, TurnSender sender, bool read_via_client, bool write_via_client)
      : cwd_(std::move(cwd)),
        sender_(std::move(sender)),
        read_via_client_(read_via_client),
        write_via_client_(write_via_client) {}

  tl::expected<std::string, KernelError> read_text(const std::filesystem::path& path) override;
  tl::expected<void, KernelError> write_text(const std::filesystem::path& path,
                                             std::string_view text) override;
  // One read_text (a missing file counts as empty), then one write_text of
  // the old text followed by `text`.
  tl::expected<void, KernelError> append_text(const std::filesystem::path& path,
                                              std::string_view text) override;

 private:
  std::string cwd_;
  TurnSender sender_;
  bool read_via_client_;
  bool write_via_client_;
};

// The coding host's asker: each question goes to the connection task and
// the turn thread waits for the person's choice; a question that cannot be
// delivered or is never answered is denied. A person is always there.
class AcpAsker final : public PermissionAsker {
 public:
  explicit AcpAsker(TurnSender sender) : sender_(std::move(sender)) {}
  PermissionAnswer ask_permission(const PermissionRequest& request) override;
  bool user_present() override { return true; }

 private:
  TurnSender sender_;
};

// The connection side of one file request: logs it, sends fs/read_text_file
// ({sessionId, path}) or fs/write_text_file ({sessionId, path, content}) to
// the client and calls `done` on the connection's thread with the read
// text (empty for a write) or the failure's text.
void editor_file_request(JsonRpcConnection& connection, const std::string& session_id,
                         const EditorFileRequest& request,
                         std::function<void(EditorFileReply)> done);

// The text of a failed request to the client: its message, and its data
// when it has some.
std::string rpc_error_text(const JsonRpcError& error);

}  // namespace kavrik::coding
