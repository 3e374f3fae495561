#pragma once
// AcpAgent: the agent side of the Agent Client Protocol in one `kavrik acp`
// process. It holds what every request handler shares (the client's file
// capabilities, the registry of hosted sessions, the harness that builds
// each session's agent, the sessions folder and the model) and answers
// initialize, session/new, session/load, session/prompt and session/cancel
// by calling the agent layer's session service (hosted_sessions.h,
// hosted_turn.h).
//
// A session is registered by session/new (nothing is written to disk then)
// or session/load (which first mends a turn stopped at a permission
// question, then replays the stored conversation as session/update
// notifications before it answers), and stays registered until the process
// ends.
//
// session/prompt claims the session, makes the user text of the prompt's
// blocks (prompt_intake.h), starts the hosted turn and hands the answer to
// a PromptTurnTask on the connection's thread, which relays the turn to the
// client and answers when it ends.
//
// Threading: the handlers run one at a time on the connection's thread.
// The registry and the file capabilities have locks of their own, held
// only for short sections, never while files are touched or lines sent;
// turn threads take the registry lock when a turn ends.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/clock.h>
#include <base/json.h>
#include <base/thread_annotations.h>

#include "kavrik_agent/hosting/hosted_sessions.h"
#include "kavrik_coding/coding_harness.h"
#include "kavrik_coding/json_rpc.h"
#include "kavrik_coding/prompt_intake.h"
#include "kavrik_coding/prompt_turn.h"
#include "kavrik_conversation/chat/message.h"
#include "kavrik_conversation/chat/model_backend.h"
#include "kavrik_conversation/sessions/session_log.h"
#include "kavrik_tools/mcp/mcp_files.h"

namespace kavrik::coding {

inline constexpr int kAcpProtocolVersion = 1;

// The client's file-system capabilities from its latest initialize, and
// whether it takes "notice" session updates (session.notices).
struct ClientFs {
  bool read = false;
  bool write = false;
  bool notices = false;
};

struct AcpAgentOptions {
  // Required.
  std::shared_ptr<const CodingHarness> harness;
  // The agent home's "sessions" folder.
  std::filesystem::path sessions_dir;
  std::string model;
  // The clock of session ids (local time); null: the system's.
  std::shared_ptr<const base::Clock> clock;
  // Where the prompts' session logs are registered (AGENT_SESSION_LOG in
  // the harness's environment switches them on); may be null: no logs.
  SessionLogRegistry* session_logs = nullptr;
};

class AcpAgent {
 public:
  explicit AcpAgent(AcpAgentOptions options);
  AcpAgent(const AcpAgent&) = delete;
  AcpAgent& operator=(const AcpAgent&) = delete;

  // Registers the handlers on the connection, which must outlive every use
  // of them. `post` runs a task on the connection's thread (from any
  // thread); without it session/prompt is not served.
  void serve_on(JsonRpcConnection& connection, PostToConnection post = {});

  RpcOutcome handle_initialize(const base::Json& params);
  RpcOutcome handle_session_new(const base::Json& params);
  // Sends the replay through `connection` before it returns the answer.
  RpcOutcome handle_session_load(const base::Json& params, JsonRpcConnection& connection);
  void handle_session_cancel(const base::Json& params);
  // Answers at once when the session cannot take the prompt; otherwise
  // starts its turn and leaves the answer to the turn's task. `post` must
  // be set (serve_on).
  void handle_session_prompt(const base::Json& params, Responder responder,
                             JsonRpcConnection& connection);

  ClientFs client_fs() const;

  // The sessions of this connection.
  HostedSessions& sessions() { return sessions_; }

  const AcpAgentOptions& options() const { return options_; }

 private:
  struct ClaimedPrompt;
  void start_prompt(std::shared_ptr<ClaimedPrompt> claim, bool no_vision);
  std::shared_ptr<SessionLog> open_prompt_log(const std::string& session_id,
                                              const PromptText& intake);
  void send_notice(JsonRpcConnection& connection, const std::string& session_id,
                   std::string_view text);
  std::string next_session_id();

  AcpAgentOptions options_;
  PostToConnection post_;
  mutable std::mutex fs_mutex_;
  // Guarded by fs_mutex_.
  ClientFs client_fs_ GUARDED_BY(fs_mutex_);
  HostedSessions sessions_;
};

// True exactly when `meta` is an object whose "kavrik" is an object whose
// "offline" is JSON true.
bool offline_from_meta(const base::Json& meta);

}  // namespace kavrik::coding
