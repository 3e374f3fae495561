#pragma once
// The connection side of one running prompt: PromptTurnTask reads the turn
// channel on the connection's thread, turns each event of the turn loop
// into session/update notifications, answers the turn's permission
// questions (session/request_permission) and file requests
// (fs/read_text_file, fs/write_text_file), and when the turn has ended
// hands the conversation back to the session and answers session/prompt
// with its stop reason, or -32603 "agent loop: <error>".
//
// Messages are handled strictly in the order the turn sent them: while a
// question or a file request waits for the client, later events stay in
// the channel, so the client sees every update in the order the turn made
// it, and nothing that follows a question before its answer. The turn
// thread never waits on the client otherwise: the channel is unbounded and
// the task drains it whenever the loop gets round to it. Text pieces that
// are already queued together go out in one write; none waits for a later
// one.
//
// Threading: the task lives on the connection's thread; the channel's wake
// callback (on the turn thread) only posts a drain to that thread.
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/clock.h>
#include <base/json.h>
#include <tl/expected.hpp>

#include "kavrik_agent/agent/turn_event.h"
#include "kavrik_agent/hosting/turn_channel.h"
#include "kavrik_coding/json_rpc.h"
#include "kavrik_coding/permission_request.h"
#include "kavrik_conversation/chat/message.h"
#include "kavrik_conversation/chat/model_backend.h"
#include "kavrik_conversation/errors/kernel_error.h"
#include "kavrik_tools/web/egress_log.h"

namespace kavrik::coding {

// What the task keeps of one prompt between events.
struct PromptTurnState {
  std::string session_id;
  // The session's absolute working folder.
  std::string cwd;
  // <sessions>/<id>.files, where the todo list lives.
  std::filesystem::path state_dir;
  std::filesystem::path sessions_dir;
  // The "engine" of the session's engine description; null when none.
  base::Json engine;
  std::uint64_t call_count = 0;
  std::uint64_t ask_count = 0;
  std::deque<PendingToolCall> pending_calls;
  std::vector<EgressEntry> egress_buffer;
  // Answer text went out since the last tool call started.
  bool reply_streamed = false;
  bool plan_shown = false;
  bool turn_limit_hit = false;
  // The latest context use, for model calls that report no token count.
  std::uint64_t last_used = 0;
};

// The session/update records of one event, in order (the "update" member
// of each notification).
std::vector<base::Json> translate_event(PromptTurnState& state, TurnEvent event);

// "end_turn", "max_turn_requests" or "cancelled" for a turn that ended;
// -32603 "agent loop: <error>" for one that failed.
RpcOutcome prompt_answer(const tl::expected<std::vector<Message>, KernelError>& outcome,
                         bool stopped, bool turn_limit_hit);

// Runs a task on the connection's thread, from any thread.
using PostToConnection = std::function<void(std::function<void()>)>;

struct PromptTurnSetup {
  PromptTurnState state;
  // Required; outlives the task.
  JsonRpcConnection* connection = nullptr;
  PostToConnection post;
  // The time stamp of the asking file.
  std::shared_ptr<const base::Clock> clock;
  CancelFlag stop;
  // The client takes "notice" updates; other clients get their text on
  // standard error.
  bool client_notices = false;
  // Called once, on the connection's thread, when the turn has ended: the
  // conversation after the turn, or none when it failed (the session then
  // keeps what it had when the prompt started).
  std::function<void(std::optional<std::vector<Message>>)> hand_back;
};

class PromptTurnTask : public std::enable_shared_from_this<PromptTurnTask> {
 public:
  // The wake callback of a turn channel that drains the task started on
  // it (`bind` below); safe to call from any thread.
  class Wake : public std::enable_shared_from_this<Wake> {
   public:
    explicit Wake(PostToConnection post) : post_(std::move(post)) {}
    void operator()();

   private:
    friend class PromptTurnTask;
    PostToConnection post_;
    std::atomic<bool> scheduled_{false};
    // Set and read on the connection's thread only.
    std::weak_ptr<PromptTurnTask> task_;
  };

  // Starts draining `receiver` (whose channel wakes `wake`); the task keeps
  // itself alive until it has answered `responder`.
  static void start(PromptTurnSetup setup, TurnReceiver receiver, std::shared_ptr<Wake> wake,
                    Responder responder);

  PromptTurnTask(PromptTurnSetup setup, TurnReceiver receiver, std::shared_ptr<Wake> wake,
                 Responder responder);

 private:
  void drain();
  void handle(TurnEvent event);
  void handle(AskPermission ask);
  void handle(FileRequest request);
  void finish(tl::expected<std::vector<Message>, KernelError> outcome);
  // Text pieces are gathered as lines and written together when the
  // channel is empty for now, before any other message and when many have
  // come; everything else is written at once.
  void add_chunk(std::string_view kind, std::string_view text);
  void send_lines();
  void send_update(base::Json update);
  void resume();

  PromptTurnSetup setup_;
  TurnReceiver receiver_;
  // Taken off the channel, not handled yet.
  std::deque<TurnMessage> received_;
  // Text piece lines not written yet.
  std::string lines_;
  std::shared_ptr<Wake> wake_;
  Responder responder_;
  std::shared_ptr<PromptTurnTask> self_;
  // A question or a file request waits for the client.
  bool busy_ = false;
  bool done_ = false;
};

}  // namespace kavrik::coding
