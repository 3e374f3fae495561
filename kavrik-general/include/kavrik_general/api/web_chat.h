#pragma once
// Web chat turns: POST /api/chat claims the current chat session from the
// state's registry of sessions (hosted_sessions.h; one turn at a time in the
// whole server) and starts its turn on a thread named "kavrik-agent" that
// runs the task runner, hands the session back and publishes "exit" when it
// returns; POST /api/stop sets the running turn's stop flag and withdraws
// its question; POST /api/newchat makes the next turn begin a new session
// (each session keeps what its agent carries from message to message,
// session_carry.h; a new session, or a message with resume false, starts
// without it); POST /api/ask answers the turn's permission question ("ask" events with
// the ids ask_1, ask_2, … across the server's life). The web asker waits
// for the answer up to the state's ask wait (two minutes in `serve`); only
// "allow" and "allow_all" allow, anything else, a withdrawn question or the
// end of the wait deny.
//
// Threading: the handlers run on the server's worker threads; each turn on
// its own thread. Locks are held only for short copies and swaps, in the
// order chat start, then pending question, session, work folder, registry;
// none while a thread waits for an answer or the runner runs.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <base/json.h>
#include <base/thread_annotations.h>

#include <kavrik_conversation/chat/model_backend.h>
#include <kavrik_tools/safety/safety_policy.h>

#include "kavrik_general/api/reply.h"
#include "kavrik_general/events/web_event_hub.h"

namespace kavrik::general {

struct ApiState;

// How long a question waits for its answer in `serve`.
inline constexpr std::chrono::milliseconds kAskWait{120000};

// The one-shot reply channel of a question: answered once or withdrawn.
class AskReply {
 public:
  // The first answer or withdrawal wins; later ones are ignored.
  void answer(std::string text);
  void withdraw();
  // The answer, or none when withdrawn or when `wait` ran out.
  std::optional<std::string> wait_for(std::chrono::milliseconds wait);

 private:
  std::mutex mutex_;
  std::condition_variable settled_;
  // Guarded by mutex_.
  bool settled_flag_ GUARDED_BY(mutex_) = false;
  std::optional<std::string> answer_ GUARDED_BY(mutex_);
};

// The question the page has to answer, at most one at a time.
class PendingAsk {
 public:
  // Numbers a new question ("ask_<n>"), withdraws the one still pending and
  // stores this one; returns its id and reply channel.
  std::pair<std::string, std::shared_ptr<AskReply>> open();
  // Delivers `answer` to the pending question when its id is `id`, and
  // drops it; false when no question of that id is pending.
  bool answer(const std::string& id, std::string answer);
  // Withdraws the pending question, if any (its turn gets deny at once).
  void clear();
  // Drops the pending question when it still has this id.
  void drop(const std::string& id);
  std::optional<std::string> pending_id() const;

 private:
  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::optional<std::pair<std::string, std::shared_ptr<AskReply>>> pending_ GUARDED_BY(mutex_);
  std::atomic<std::uint64_t> counter_{0};
};

// The general host's permission asker: an "ask" event, then the answer.
class WebAsker final : public PermissionAsker {
 public:
  WebAsker(std::shared_ptr<PendingAsk> pending, std::shared_ptr<WebEventHub> hub,
           std::chrono::milliseconds wait)
      : pending_(std::move(pending)), hub_(std::move(hub)), wait_(wait) {}

  PermissionAnswer ask_permission(const PermissionRequest& request) override;
  bool user_present() override { return true; }

 private:
  std::shared_ptr<PendingAsk> pending_;
  std::shared_ptr<WebEventHub> hub_;
  std::chrono::milliseconds wait_;
};

// True while a turn runs: a chat session is claimed.
bool is_busy(ApiState& state);

// Starts a turn; false when one runs already or its thread cannot start
// (the note "[error] could not start the turn: …" and "exit" are then
// published and the server stays free for the next chat).
bool start_web_chat(ApiState& state, std::string prompt, std::string model, bool resume);

// A new chat session name: "chat_%m%d_%H%M%S" of `now` in local time, with
// "_2", "_3", … when the name was handed out before in this server or has
// files in the sessions folder; the name is registered as a new session.
std::string new_chat_session_name(ApiState& state, std::chrono::system_clock::time_point now);

Reply handle_chat(ApiState& state, const base::Json& body);
Reply handle_stop(ApiState& state);
Reply handle_newchat(ApiState& state);
Reply handle_ask(ApiState& state, const base::Json& body);

}  // namespace kavrik::general
