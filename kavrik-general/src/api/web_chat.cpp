/*
 * Runs chat turns for the web page and carries permission questions between a turn and the user.
 * start_web_chat picks or creates the session, claims it under chat_start_mutex and starts a
 * thread; the turn then reports through the event hub, and end_turn gives the session back. When
 * the turn needs permission, WebAsker opens a question in PendingAsk, sends an "ask" event and
 * blocks on the AskReply until handle_ask answers it, something withdraws it, or the wait runs
 * out. A session once claimed must be handed back on every path, or the server stays busy.
 */
#include "kavrik_general/api/web_chat.h"

#include <ctime>
#include <exception>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>

#include <base/text.h>

#include <kavrik_agent/agent/turn_thread.h>
#include <kavrik_agent/decider/decider_mode.h>
#include <kavrik_conversation/sessions/session_files.h>
#include <kavrik_conversation/sessions/session_listing.h>

#include "kavrik_general/api/api_state.h"
#include "kavrik_general/api/settings.h"

namespace kavrik::general {
namespace {

// Gives nothing for a body that is not an object, a missing member or one that is not text, so
// callers can treat all three alike.
std::optional<std::string> text_member(const base::Json& body, const char* key) {
  if (!body.is_object()) return std::nullopt;
  const auto found = body.find(key);
  if (found == body.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Local time without the year: 7 March, 14:05:09 gives "chat_0307_140509". Two chats begun in the
// same second get the same stamp, which new_chat_session_name resolves with a suffix.
std::string local_stamp(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "chat_%m%d_%H%M%S", &local);
  return std::string(text, length);
}

// What the turn thread holds: shared parts only, so that it never reaches
// back into a state that may be gone.
struct TurnThreadParts {
  std::shared_ptr<GeneralRunner> runner;
  std::shared_ptr<WebEventHub> hub;
  std::shared_ptr<PendingAsk> pending_ask;
  std::chrono::milliseconds ask_wait;
  std::shared_ptr<HostedSessions> sessions;
  // The session's stop flag, from its claim.
  CancelFlag stop;
  GeneralTaskRequest request;
};

// Ends the turn: the session handed back (the server is free again), its
// question withdrawn, then "exit".
void end_turn(TurnThreadParts& parts, const std::string& session) {
  // The session goes back before "exit" is sent, so a page that starts its next chat on that event
  // is not refused as busy because of this turn.
  parts.sessions->hand_back(session, std::nullopt, {});
  parts.pending_ask->clear();
  emit_web_event(*parts.hub, "exit", 0);
}

// The turn thread: runs the task, then ends the turn. No exception leaves
// it.
void run_turn_thread(TurnThreadParts& parts) {
  WebEventHub& hub = *parts.hub;
  // Copied first because the request is moved into the runner, and end_turn still needs the name.
  const std::string session = parts.request.session;
  try {
    auto asker = std::make_shared<WebAsker>(parts.pending_ask, parts.hub, parts.ask_wait);
    if (parts.runner) {
      parts.runner->run_general_task(std::move(parts.request), parts.stop, parts.hub,
                                     std::move(asker));
    } else {
      emit_note(hub, "[error] no task runner");
    }
  } catch (const std::exception& error) {
    emit_note(hub, std::string("[error] ") + error.what());
  } catch (...) {
    emit_note(hub, "[error] the turn failed");
  }
  end_turn(parts, session);
}

// The session the turn continues, registered afresh when it is new to the
// registry or starts its conversation afresh (`resume` false), so that its
// agent starts with an empty carry; then claimed. None when a turn of it
// runs.
std::optional<ClaimedSession> claim_chat_session(HostedSessions& sessions, const std::string& name,
                                                 bool resume) {
  const bool registered =
      sessions.with_sessions([&name](const auto& all) { return all.contains(name); });
  if (!registered || !resume) {
    HostedSession fresh;
    fresh.id = name;
    sessions.register_session(std::move(fresh));
  }
  auto claimed = sessions.claim(name);
  if (!claimed) return std::nullopt;
  return std::move(*claimed);
}

}  // namespace

// The first call to settle the reply wins, whether answer or withdraw; later ones change nothing.
// Waiters are notified after the lock is released, so that they do not wake only to block on it.
void AskReply::answer(std::string text) {
  {
    const std::lock_guard lock(mutex_);
    if (settled_flag_) return;
    settled_flag_ = true;
    answer_ = std::move(text);
  }
  settled_.notify_all();
}

void AskReply::withdraw() {
  {
    const std::lock_guard lock(mutex_);
    if (settled_flag_) return;
    settled_flag_ = true;
  }
  settled_.notify_all();
}

// Returns nothing both when the question was withdrawn and when the time ran out; callers cannot
// tell the two apart. An answer given before the wait starts is not lost, since the predicate is
// checked first.
std::optional<std::string> AskReply::wait_for(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  settled_.wait_for(lock, wait, [this] { return settled_flag_; });
  return answer_;
}

// Holds one question at a time: opening another withdraws the previous one, whose waiter then
// wakes without an answer. Ids come from a rising counter, so a late answer to an old question
// cannot match a new one.
std::pair<std::string, std::shared_ptr<AskReply>> PendingAsk::open() {
  const std::uint64_t number = counter_.fetch_add(1) + 1;
  std::string id = "ask_" + std::to_string(number);
  auto reply = std::make_shared<AskReply>();
  std::shared_ptr<AskReply> replaced;
  {
    const std::lock_guard lock(mutex_);
    if (pending_) replaced = std::move(pending_->second);
    pending_.emplace(id, reply);
  }
  // Done outside the lock, so that mutex_ is never held while the reply's own mutex is taken.
  if (replaced) replaced->withdraw();
  return {std::move(id), std::move(reply)};
}

// A matching question is removed before it is answered, so a second answer with the same id
// returns false. An id that does not match leaves the pending question alone.
bool PendingAsk::answer(const std::string& id, std::string answer) {
  std::shared_ptr<AskReply> reply;
  {
    const std::lock_guard lock(mutex_);
    if (!pending_ || pending_->first != id) return false;
    reply = std::move(pending_->second);
    pending_.reset();
  }
  reply->answer(std::move(answer));
  return true;
}

void PendingAsk::clear() {
  std::shared_ptr<AskReply> dropped;
  {
    const std::lock_guard lock(mutex_);
    if (pending_) dropped = std::move(pending_->second);
    pending_.reset();
  }
  if (dropped) dropped->withdraw();
}

// Called by the waiter once its wait is over. The id check matters because another question may
// have replaced this one by then, and that one must stay.
void PendingAsk::drop(const std::string& id) {
  const std::lock_guard lock(mutex_);
  if (pending_ && pending_->first == id) pending_.reset();
}

std::optional<std::string> PendingAsk::pending_id() const {
  const std::lock_guard lock(mutex_);
  if (!pending_) return std::nullopt;
  return pending_->first;
}

PermissionAnswer WebAsker::ask_permission(const PermissionRequest& request) {
  base::Json question = base::Json::object();
  // Paths need not be UTF-8; the event carries them repaired.
  question["tool"] = base::repairUtf8(request.tool);
  question["path"] = base::repairUtf8(request.path);
  question["action"] = base::repairUtf8(request.action);
  question["workdir"] = base::repairUtf8(request.workdir);
  // The question must be open before the event goes out, or a quick answer would find nothing
  // pending.
  auto [id, reply] = pending_->open();
  base::Json extra = base::Json::object();
  extra["ask_id"] = id;
  emit_web_event(*hub_, "ask", std::move(question), extra);
  const std::optional<std::string> answer = reply->wait_for(wait_);
  pending_->drop(id);
  // Only these two exact texts grant anything. No answer, a withdrawn question or any other text
  // falls through to deny.
  if (answer == "allow") return PermissionAnswer::allow;
  if (answer == "allow_all") return PermissionAnswer::allow_all;
  return PermissionAnswer::deny;
}

bool is_busy(ApiState& state) { return state.sessions->has_running_turns(); }

// Tries the stamp, then stamp_2, stamp_3 and so on, skipping names that already have session
// files. The name returned is also registered, so the caller need not reserve it.
std::string new_chat_session_name(ApiState& state, std::chrono::system_clock::time_point now) {
  const std::string stamp = local_stamp(now);
  const auto taken = session_names_with_files(sessions_dir(state.home), stamp);
  for (unsigned suffix = 1;; ++suffix) {
    std::string name = suffix == 1 ? stamp : stamp + "_" + std::to_string(suffix);
    if (taken.contains(name)) continue;
    HostedSession session;
    session.id = name;
    // Fails when the name is already registered, even if it has no file yet; the loop then moves
    // on to the next suffix.
    if (state.sessions->register_if_free(std::move(session))) return name;
  }
}

// Returns false when a turn is already running, when the session cannot be claimed or when no
// thread starts. True means only that the turn has begun; its outcome arrives as events.
bool start_web_chat(ApiState& state, std::string prompt, std::string model, bool resume) {
  // Held from the busy check until the claim, so that two requests arriving together cannot both
  // find the server free and both start a turn.
  std::unique_lock starting(state.chat_start_mutex);
  if (is_busy(state)) return false;
  state.pending_ask->clear();

  std::optional<std::string> session = state.session();
  const bool new_session = !session;
  if (new_session) {
    session = new_chat_session_name(state, state.clock->now());
    // A session created just now has no conversation to continue, whatever the request asked for.
    resume = false;
  }
  set_current_session(state, session);
  Config config = load_api_config(state);
  // A configured short name is replaced by its full tag; any other name is passed on unchanged.
  if (const auto alias = config.models.find(model); alias != config.models.end()) {
    model = alias->second;
  }
  GeneralTaskRequest request;
  request.task = std::move(prompt);
  request.model = model;
  request.session = *session;
  request.workdir = state.workdir();
  request.home = state.home;
  request.prefs = load_gui_prefs(state.home);
  request.resume = resume;
  std::optional<ClaimedSession> claimed = claim_chat_session(*state.sessions, *session, resume);
  if (!claimed) return false;
  request.carry = claimed->carry;
  // Worked out before the configuration is moved into the request on the next statement. Only a
  // new session gets this note.
  const std::optional<std::string> decider =
      new_session ? describe_decider_mode(config.decider) : std::nullopt;
  request.config = std::move(config);
  starting.unlock();

  WebEventHub& hub = *state.events;
  emit_note(hub, "====== start \u00b7 " + model + " ======");
  if (decider) emit_note(hub, *decider);

  // Shared rather than moved into the thread's function, because the parts are still needed here
  // to end the turn if the thread does not start.
  auto parts = std::make_shared<TurnThreadParts>(
      TurnThreadParts{state.runner, state.events, state.pending_ask, state.ask_wait, state.sessions,
                      std::move(claimed->stop), std::move(request)});
  auto body = [parts] { run_turn_thread(*parts); };
  const bool started = state.start_thread ? state.start_thread(std::move(body))
                                          : start_turn_thread(kChatTurnThreadName, std::move(body));
  if (!started) {
    // Never leave a session claimed that no thread will hand back: the
    // server would refuse every later chat.
    emit_note(hub, "[error] could not start the turn: no thread available");
    end_turn(*parts, *session);
  }
  return started;
}

Reply handle_chat(ApiState& state, const base::Json& body) {
  // A missing or non-boolean "resume" means the conversation continues.
  bool resume = true;
  if (body.is_object()) {
    if (const auto found = body.find("resume"); found != body.end() && found->is_boolean()) {
      resume = found->get<bool>();
    }
  }
  // A cheap early refusal; start_web_chat repeats the check under its mutex, and that one decides.
  if (is_busy(state)) return api_error(409, "busy");
  std::string prompt = text_member(body, "prompt").value_or("");
  std::string model = text_member(body, "model").value_or("");
  if (!start_web_chat(state, std::move(prompt), std::move(model), resume)) {
    return api_error(409, "busy");
  }
  return no_store(json_reply(base::Json::object()));
}

// Clearing the question wakes a turn blocked in ask_permission with a denial, so it need not sit
// out the full wait before it can stop.
Reply handle_stop(ApiState& state) {
  state.sessions->stop_running_turns();
  state.pending_ask->clear();
  return no_store(json_reply(base::Json::object()));
}

// Only forgets the current session, so that the next chat creates a new one; a running turn goes
// on.
Reply handle_newchat(ApiState& state) {
  set_current_session(state, std::nullopt);
  return no_store(json_reply(base::Json::object()));
}

Reply handle_ask(ApiState& state, const base::Json& body) {
  if (!body.is_object()) return api_error(409, "no pending ask");
  const std::optional<std::string> id = text_member(body, "id");
  if (!id || id->empty()) return api_error(409, "no pending ask");
  // A reply without a text answer counts as a refusal, so the waiting turn still gets its result
  // at once.
  std::string answer = text_member(body, "answer").value_or("deny");
  if (!state.pending_ask->answer(*id, std::move(answer))) return api_error(409, "no pending ask");
  return no_store(json_reply(base::Json::object()));
}

}  // namespace kavrik::general
