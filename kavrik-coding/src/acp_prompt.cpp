// session/prompt: the claim of the session, the intake of the prompt's
// blocks and the start of its turn.
#include "kavrik_coding/acp_agent.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include <base/exception_text.h>
#include <base/files.h>
#include <base/log.h>

#include "acp_params.h"
#include "coding_log.h"
#include "kavrik_agent/hosting/hosted_turn.h"
#include "kavrik_coding/acp_records.h"
#include "kavrik_coding/editor_file_bridge.h"
#include "kavrik_coding/prompt_intake.h"
#include "kavrik_coding/turn_thread.h"
#include "kavrik_conversation/sessions/session_files.h"
#include "kavrik_conversation/text/text_helpers.h"

namespace kavrik::coding {
namespace {

using detail::kAgentLog;

// The "engine" of the harness's description of the session's engine.
base::Json engine_of(const base::Json& meta) {
  // The engine sits two levels down, under "kavrik" and then "engine". A missing level gives null
  // instead of an exception, and the turn's state then carries a null engine.
  if (!meta.is_object()) return nullptr;
  const auto kavrik = meta.find("kavrik");
  if (kavrik == meta.end() || !kavrik->is_object()) return nullptr;
  const auto engine = kavrik->find("engine");
  return engine == kavrik->end() ? base::Json(nullptr) : *engine;
}

// The opening of the prompt that the session log shows.
constexpr std::size_t kLoggedPromptChars = 120;

// Empties the pending images an earlier prompt left behind.
void reset_pending_images(const std::filesystem::path& state_dir) {
  const std::filesystem::path pending = state_dir / ".qv_pending_images.json";
  // With an error code, exists reports a failure as false instead of throwing. A file that is not
  // there is not created; one that is there is replaced by an empty list.
  std::error_code error;
  if (!std::filesystem::exists(pending, error)) return;
  (void)base::writeFileAtomic(pending, "[]");
}

}  // namespace

// A prompt and what it took from its session when it claimed it.
struct AcpAgent::ClaimedPrompt {
  // A copy, because the params end with the receiving call while the question about vision may
  // still be running.
  base::Json blocks;
  Responder responder;
  // Not owned: the connection must still exist when a posted start_prompt runs.
  JsonRpcConnection* connection = nullptr;
  ClaimedSession session;
};

void AcpAgent::send_notice(JsonRpcConnection& connection, const std::string& session_id,
                           std::string_view text) {
  // A client that did not announce notices gets no update of this kind; the text goes to the log
  // instead.
  if (!client_fs().notices) {
    base::logger(kAgentLog)->info("[notice] {}", text);
    return;
  }
  base::Json params = base::Json::object();
  params["sessionId"] = session_id;
  params["update"] = notice_from_text(text);
  if (!connection.notify("session/update", std::move(params))) {
    base::logger(kAgentLog)->warn("session/update (notice): the connection is closed");
  }
}

// Takes a prompt from its checks to the start of its turn. A refusal is answered here; an accepted
// prompt carries its responder on to start_prompt. The blocks are checked before the claim, so a
// malformed prompt leaves the session free.
void AcpAgent::handle_session_prompt(const base::Json& params, Responder responder,
                                     JsonRpcConnection& connection) {
  const base::Json& blocks = detail::member_or_null(params, "prompt");
  // A prompt that is no list of content blocks would run a turn on no text.
  if (!blocks.is_array()) {
    responder.reply(tl::unexpected(
        rpc_error_because(kInvalidParams, "prompt must be a list of content blocks")));
    return;
  }
  const std::string id = detail::text_member(params, "sessionId");
  // A Responder can be moved but not copied, so the prompt travels behind a shared pointer that
  // the worker and the fallback below can both hold. From here on replies go through
  // claim->responder, as the parameter is empty.
  auto claim =
      std::make_shared<ClaimedPrompt>(ClaimedPrompt{blocks, std::move(responder), &connection});
  // A successful claim has to be paired with the hand_back that start_prompt sets up; each path
  // after this one therefore leads to start_prompt.
  tl::expected<ClaimedSession, ClaimRefusal> claimed = sessions_.claim(id);
  if (!claimed && claimed.error() == ClaimRefusal::unknown) {
    base::Json data = base::Json::object();
    data["sessionId"] = id;
    claim->responder.reply(tl::unexpected(rpc_error(kResourceNotFound, std::move(data))));
    return;
  }
  if (!claimed) {
    claim->responder.reply(tl::unexpected(
        rpc_error_because(kInvalidRequest, "a prompt is already running in this session")));
    return;
  }
  claim->session = std::move(*claimed);
  // The decider is described once the claim is marked as the first, and only when the harness has
  // a text for it.
  if (claim->session.first) {
    if (std::optional<std::string> decider = options_.harness->describe_decider()) {
      send_notice(connection, id, *decider);
    }
  }
  // Done only with the claim in hand, so a refused prompt cannot empty the list of a running turn,
  // and before prompt_intake works in the same folder.
  reset_pending_images(session_state_dir(options_.sessions_dir, id));
  if (!prompt_has_images(claim->blocks)) return start_prompt(std::move(claim), false);

  // The model server is asked on a worker; the connection goes on meanwhile.
  auto harness = options_.harness;
  // The worker gets copies of the harness, the model and the post function, so it does not read
  // the agent's members from its own thread. It uses this only inside the posted step.
  std::string model = options_.model;
  PostToConnection post = post_;
  auto ask = [this, harness, model, post, claim]() mutable {
    // Only a definite no reaches start_prompt as true. When the question throws, the value stays
    // unknown and the images are treated as for a model that can see.
    VisionSupport vision = VisionSupport::unknown;
    try {
      vision = harness->model_supports_vision(model);
    } catch (...) {
      base::logger(kAgentLog)->warn("vision question: {}",
                                    base::exceptionText(std::current_exception()));
    }
    // The rest of the start uses the connection and the session table, so it is posted back
    // instead of running on the worker.
    post([this, claim = std::move(claim), vision]() mutable {
      start_prompt(std::move(claim), vision == VisionSupport::no);
    });
  };
  try {
    // std::thread throws system_error when the system can start no thread. The closure holds a
    // copy of claim, so the original is still here for the fallback, which starts the turn without
    // an answer about vision.
    std::thread(std::move(ask)).detach();
  } catch (const std::system_error& error) {
    base::logger(kAgentLog)->warn("vision question: {}", error.what());
    start_prompt(std::move(claim), false);
  }
}

// Starts the two halves of a turn, joined by one channel: the hosted turn runs on its own thread
// and sends events, questions and file requests, and PromptTurnTask receives them and holds the
// responder.
void AcpAgent::start_prompt(std::shared_ptr<ClaimedPrompt> claim, bool no_vision) {
  JsonRpcConnection& connection = *claim->connection;
  ClaimedSession& session = claim->session;
  const std::filesystem::path state_dir = session_state_dir(options_.sessions_dir, session.id);
  PromptText intake = prompt_intake(claim->blocks, no_vision, state_dir);
  if (intake.no_vision_count > 0) {
    send_notice(connection, session.id,
                no_vision_notice_text(options_.model, intake.no_vision_count));
  }
  for (const std::string& line : intake.report) base::logger(kAgentLog)->info("{}", line);
  std::shared_ptr<SessionLog> log = open_prompt_log(session.id, intake);

  // Made before the channel, whose callback needs it, and shared with the task that is started
  // last.
  auto wake = std::make_shared<PromptTurnTask::Wake>(post_);
  auto [sender, receiver] = TurnChannel::open([wake] { (*wake)(); });
  // One snapshot for the whole turn, so a later initialize cannot leave the bridge and the task
  // with different abilities.
  const ClientFs client = client_fs();

  // Has to come before session.history is moved into hand_back below.
  HostedTurn turn = hosted_turn_of(session);
  turn.spec.model = options_.model;
  turn.spec.sessions_dir = options_.sessions_dir;
  turn.spec.events = with_session_log(
      std::move(log), [sender](TurnEvent event) { (void)sender.send(std::move(event)); });
  turn.spec.asker = std::make_shared<AcpAsker>(sender);
  // With neither ability announced, file_access keeps its default and no file goes through the
  // client.
  if (client.read || client.write) {
    turn.spec.file_access =
        std::make_shared<EditorFileBridge>(session.cwd, sender, client.read, client.write);
  }
  turn.prompt = std::move(intake.text);
  turn.agents = options_.harness;
  // Moved last, since the events, the asker and the bridge above each take a copy.
  turn.sender = std::move(sender);
  // A failed start does not return early: the task below still gets the responder and hand_back,
  // so the answer and the release of the session are left to it.
  if (!start_hosted_turn(kTurnThreadName, std::move(turn))) {
    base::logger(kAgentLog)->error("turn thread: the thread could not be started");
  }

  PromptTurnSetup setup;
  setup.state.session_id = session.id;
  setup.state.cwd = session.cwd;
  setup.state.state_dir = state_dir;
  setup.state.sessions_dir = options_.sessions_dir;
  setup.state.engine = engine_of(options_.harness->engine_meta(session.offline));
  setup.connection = &connection;
  setup.post = post_;
  setup.clock = options_.clock;
  setup.stop = session.stop;
  setup.client_notices = client.notices;
  // Keeps the history from before the turn, for a turn that brings none back. The lambda moves it
  // out, so it can serve one call only.
  setup.hand_back = [this, id = session.id, at_start = std::move(session.history)](
                        std::optional<std::vector<Message>> history) mutable {
    sessions_.hand_back(id, std::move(history), std::move(at_start));
  };
  PromptTurnTask::start(std::move(setup), std::move(receiver), std::move(wake),
                        std::move(claim->responder));
}

// Returns null when no logs are configured or this one cannot be opened; the prompt then runs
// without a session log.
std::shared_ptr<SessionLog> AcpAgent::open_prompt_log(const std::string& session_id,
                                                      const PromptText& intake) {
  if (options_.session_logs == nullptr) return nullptr;
  std::shared_ptr<SessionLog> log =
      open_session_log(*options_.session_logs, options_.sessions_dir, session_id,
                       options_.harness->options().env.env("AGENT_SESSION_LOG"));
  if (!log) return nullptr;
  // Cut to 120 characters, with line breaks turned into spaces so that the entry stays on one
  // line: "fix" and "the bug" on two lines become "[turn] fix the bug".
  std::string opening = truncate_chars(intake.text, kLoggedPromptChars);
  std::replace(opening.begin(), opening.end(), '\n', ' ');
  write_session_log(*log, "[turn] " + opening);
  for (const std::string& line : intake.report) write_session_log(*log, line);
  return log;
}

}  // namespace kavrik::coding
