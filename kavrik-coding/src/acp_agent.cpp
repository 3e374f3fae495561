/*
 * Opens and resumes coding sessions for a client that speaks ACP, and registers them so that
 * prompts can claim them. serve_on ties the protocol's method names to the handlers, which take
 * the request's params and mostly return their answer directly; session/prompt alone keeps its
 * responder for later. The abilities announced in initialize are stored under a lock and read by
 * each later prompt. session/new and session/load both check the cwd, fill a HostedSession and
 * register it, but a load first sends the stored conversation back to the client.
 */
#include "kavrik_coding/acp_agent.h"

#include <utility>

#include <base/log.h>
#include <fmt/format.h>

#include "acp_params.h"
#include "coding_log.h"
#include "kavrik_coding/acp_records.h"
#include "kavrik_coding/session_replay.h"
#include "kavrik_conversation/sessions/session_files.h"

namespace kavrik::coding {
namespace {

using detail::flag_member;
using detail::member_or_null;
using detail::text_member;

using detail::kAgentLog;

// Looks at the first character alone: "/work" passes, while "work", "~/work" and the empty text
// that a missing cwd reads as do not. Whether the folder exists is not asked.
bool is_absolute_cwd(const std::string& cwd) { return !cwd.empty() && cwd.front() == '/'; }

tl::unexpected<JsonRpcError> cwd_error() {
  return tl::unexpected(rpc_error_because(kInvalidParams, "cwd must be an absolute path"));
}

tl::unexpected<JsonRpcError> not_found_error(const std::string& id) {
  base::Json data = base::Json::object();
  data["sessionId"] = id;
  return tl::unexpected(rpc_error(kResourceNotFound, std::move(data)));
}

// The count in the log is taken after the entries are merged by name, so two servers of one name
// count once. The method is there for the log line only.
McpServers session_servers(const base::Json& params, std::string_view method) {
  McpServers servers = mcp_servers_from_acp(member_or_null(params, "mcpServers"));
  if (!servers.empty()) {
    base::logger(kAgentLog)->info("{} mcpServers merged for the session servers={}", method,
                                  servers.size());
  }
  return servers;
}

// These flags tell the client what it may send, so they have to change together with the handlers:
// loadSession, for example, stands for the session/load handler that serve_on registers.
base::Json initialize_answer() {
  base::Json prompt = base::Json::object();
  prompt["image"] = true;
  prompt["audio"] = false;
  prompt["embeddedContext"] = false;
  base::Json mcp = base::Json::object();
  mcp["http"] = true;
  mcp["sse"] = false;
  base::Json capabilities = base::Json::object();
  capabilities["loadSession"] = true;
  capabilities["promptCapabilities"] = std::move(prompt);
  capabilities["mcpCapabilities"] = std::move(mcp);
  base::Json info = base::Json::object();
  info["name"] = "kavrik";
  info["title"] = "kavrik";
  info["version"] = "0.5.2";
  base::Json answer = base::Json::object();
  answer["protocolVersion"] = kAcpProtocolVersion;
  answer["agentCapabilities"] = std::move(capabilities);
  // An empty list tells the client that there is no login step before it opens a session.
  answer["authMethods"] = base::Json::array();
  answer["agentInfo"] = std::move(info);
  return answer;
}

}  // namespace

// Reads the member "offline" inside "kavrik". Only the boolean true counts; the text "true", the
// number 1 or a missing level reads as false.
bool offline_from_meta(const base::Json& meta) {
  if (!meta.is_object()) return false;
  const auto kavrik = meta.find("kavrik");
  return kavrik != meta.end() && flag_member(*kavrik, "offline");
}

AcpAgent::AcpAgent(AcpAgentOptions options)
    : options_(std::move(options)), sessions_(options_.sessions_dir) {
  // next_session_id uses the clock without a null check, so the default has to be in place before
  // the first request.
  if (!options_.clock) options_.clock = std::make_shared<base::SystemClock>();
}

// Without a post function session/prompt stays unregistered and the connection answers it with
// "Method not found", because a prompt needs post to come back from its worker threads. The
// handlers capture this agent, and two of them the connection, so both must live as long as
// requests can arrive.
void AcpAgent::serve_on(JsonRpcConnection& connection, PostToConnection post) {
  if (post) {
    post_ = std::move(post);
    connection.on_request("session/prompt",
                          [this, &connection](const base::Json& params, Responder& responder) {
                            // Moving the responder out lets the prompt be answered long after this
                            // handler has returned; the connection then sees an empty responder
                            // and sends nothing itself.
                            handle_session_prompt(params, std::move(responder), connection);
                          });
  }
  connection.on_request("initialize", [this](const base::Json& params, Responder& responder) {
    responder.reply(handle_initialize(params));
  });
  connection.on_request("session/new", [this](const base::Json& params, Responder& responder) {
    responder.reply(handle_session_new(params));
  });
  connection.on_request("session/load",
                        [this, &connection](const base::Json& params, Responder& responder) {
                          responder.reply(handle_session_load(params, connection));
                        });
  connection.on_notification("session/cancel",
                             [this](const base::Json& params) { handle_session_cancel(params); });
}

RpcOutcome AcpAgent::handle_initialize(const base::Json& params) {
  const base::Json& capabilities = member_or_null(params, "clientCapabilities");
  const base::Json& fs = member_or_null(capabilities, "fs");
  const base::Json& session = member_or_null(capabilities, "session");
  // The two file abilities need the boolean true, while notices counts as announced when it is an
  // object, even an empty one. A client that sends no capabilities ends up with all three false.
  const ClientFs announced{flag_member(fs, "readTextFile"), flag_member(fs, "writeTextFile"),
                           member_or_null(session, "notices").is_object()};
  {
    // The struct is replaced as a whole under the lock, so client_fs returns the flags of one
    // initialize and never a mix of two.
    const std::lock_guard lock(fs_mutex_);
    client_fs_ = announced;
  }
  base::logger(kAgentLog)->info("initialize version={} fs_read={} fs_write={}",
                                base::dumpCompact(member_or_null(params, "protocolVersion")),
                                announced.read, announced.write);
  // Only version 1 of the protocol exists; any other asked version is
  // answered with it, and the client decides whether to go on.
  return initialize_answer();
}

ClientFs AcpAgent::client_fs() const {
  const std::lock_guard lock(fs_mutex_);
  return client_fs_;
}

// Builds the id from the local time to the second and adds a number when it is taken: 5 March,
// 14:07:09 gives acp_0305_140709, then acp_0305_140709_2, then _3. Nothing is reserved here; the
// caller registers the session afterwards.
std::string AcpAgent::next_session_id() {
  const std::string base = base::formatLocal(options_.clock->now(), "acp_%m%d_%H%M%S");
  if (!sessions_.id_taken(base)) return base;
  for (int n = 2;; ++n) {
    std::string candidate = fmt::format("{}_{}", base, n);
    if (!sessions_.id_taken(candidate)) return candidate;
  }
}

RpcOutcome AcpAgent::handle_session_new(const base::Json& params) {
  const std::string cwd = text_member(params, "cwd");
  // Refused before an id is picked or a session registered, so a bad request leaves no trace in
  // the table.
  if (!is_absolute_cwd(cwd)) return cwd_error();
  McpServers servers = session_servers(params, "session/new");
  std::string id = next_session_id();
  const bool offline = offline_from_meta(member_or_null(params, "_meta"));
  HostedSession session;
  session.cwd = cwd;
  // Copied, not moved, since the log line and the answer below still need the id.
  session.id = id;
  session.mcp_servers = std::move(servers);
  session.offline = offline;
  sessions_.register_session(std::move(session));
  base::logger(kAgentLog)->info("session/new session={} cwd={} offline={}", id, cwd, offline);
  base::Json answer = base::Json::object();
  answer["sessionId"] = id;
  answer["_meta"] = options_.harness->engine_meta(offline);
  return answer;
}

RpcOutcome AcpAgent::handle_session_load(const base::Json& params, JsonRpcConnection& connection) {
  const std::string cwd = text_member(params, "cwd");
  if (!is_absolute_cwd(cwd)) return cwd_error();
  const std::string id = text_member(params, "sessionId");
  // The id becomes part of paths under the sessions folder, so its form is checked before any file
  // is touched.
  if (!is_kavrik_session_id(id)) {
    return tl::unexpected(rpc_error_because(kInvalidParams, "not a kavrik session id"));
  }
  // A running turn owns the session's files, its open question included.
  if (sessions_.running(id)) {
    return tl::unexpected(
        rpc_error_because(kInvalidRequest, "a prompt is running in this session"));
  }
  McpServers servers = session_servers(params, "session/load");
  (void)repair_turn_stopped_at_question(options_.sessions_dir, id);
  // Read only after the repair, so that whatever the repair changes on disk is part of the
  // replayed history. No stored conversation means the session does not exist for the client.
  std::optional<std::vector<Message>> conversation =
      load_session_messages(options_.sessions_dir, id);
  if (!conversation) return not_found_error(id);
  // The table is asked again now that the files have been read, and a refusal gets the same answer
  // as the check above. On success the flag becomes the stop flag of the session registered below.
  tl::expected<CancelFlag, ClaimRefusal> stop = sessions_.stop_flag_for_resume(id);
  if (!stop) {
    return tl::unexpected(
        rpc_error_because(kInvalidRequest, "a prompt is running in this session"));
  }

  // The updates go out before this handler returns its answer, so the client has been sent the
  // whole history by the time the load succeeds.
  const ReplayList replay(*conversation, session_state_dir(options_.sessions_dir, id), cwd);
  for (std::size_t i = 0; i < replay.size(); ++i) {
    base::Json notification = base::Json::object();
    notification["sessionId"] = id;
    notification["update"] = replay.update(i);
    // A closed connection does not end the load: the loop goes on with a warning for each update,
    // and the session is still registered.
    if (!connection.notify("session/update", std::move(notification))) {
      base::logger(kAgentLog)->warn("session/update (replay): the connection is closed");
    }
  }

  const bool offline = offline_from_meta(member_or_null(params, "_meta"));
  HostedSession session;
  session.cwd = cwd;
  session.id = id;
  session.history = std::move(*conversation);
  session.stop = std::move(*stop);
  session.mcp_servers = std::move(servers);
  session.offline = offline;
  sessions_.register_session(std::move(session));
  base::logger(kAgentLog)->info("session/load session={} cwd={} replayed={}", id, cwd,
                                replay.size());
  base::Json answer = base::Json::object();
  answer["_meta"] = options_.harness->engine_meta(offline);
  return answer;
}

void AcpAgent::handle_session_cancel(const base::Json& params) {
  const std::string id = text_member(params, "sessionId");
  // A notification has no answer, so an id that cannot be cancelled, or a missing one, is passed
  // over without a word.
  if (sessions_.cancel(id)) base::logger(kAgentLog)->info("session/cancel session={}", id);
}

}  // namespace kavrik::coding
