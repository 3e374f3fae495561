/*
 * Keeps the hosted sessions in a map under one mutex and lets one turn at a time run in each.
 * claim marks a session as running and takes its history out; hand_back returns a history and
 * frees it for the next claim. The turn itself runs outside the lock and shares the stop flag with
 * the map entry, which is how cancel and stop_running_turns reach it.
 */
#include "kavrik_agent/hosting/hosted_sessions.h"

#include <atomic>
#include <utility>

#include "kavrik_conversation/sessions/session_files.h"

namespace kavrik {

namespace {

// Both register functions call this, so claim and cancel can use the stop pointer without a null
// test.
void fill_shared_parts(HostedSession& session) {
  if (!session.stop) session.stop = std::make_shared<std::atomic<bool>>(false);
  if (!session.carry) session.carry = std::make_shared<SharedSessionCarry>();
}

}  // namespace

void HostedSessions::register_session(HostedSession session) {
  fill_shared_parts(session);
  // Copied first because the session is moved in the same call that needs its id as the key.
  std::string id = session.id;
  const std::lock_guard lock(mutex_);
  // An entry with the same id is replaced, its running state included.
  sessions_.insert_or_assign(std::move(id), std::move(session));
}

bool HostedSessions::register_if_free(HostedSession session) {
  // The files are looked at outside the lock; the registration decides.
  if (session_files_exist(sessions_dir_, session.id)) return false;
  fill_shared_parts(session);
  std::string id = session.id;
  const std::lock_guard lock(mutex_);
  // try_emplace leaves an existing entry alone, so of two callers racing for one id only one gets
  // true.
  return sessions_.try_emplace(std::move(id), std::move(session)).second;
}

bool HostedSessions::id_taken(const std::string& id) {
  bool registered = false;
  {
    const std::lock_guard lock(mutex_);
    registered = sessions_.find(id) != sessions_.end();
  }
  return registered || session_files_exist(sessions_dir_, id);
}

bool HostedSessions::running(const std::string& id) {
  const std::lock_guard lock(mutex_);
  const auto found = sessions_.find(id);
  return found != sessions_.end() && found->second.running;
}

tl::expected<CancelFlag, ClaimRefusal> HostedSessions::stop_flag_for_resume(const std::string& id) {
  const std::lock_guard lock(mutex_);
  const auto found = sessions_.find(id);
  // An unknown id is not a refusal here: the caller gets a default CancelFlag.
  if (found == sessions_.end()) return CancelFlag();
  if (found->second.running) return tl::unexpected(ClaimRefusal::running);
  return found->second.stop;
}

tl::expected<ClaimedSession, ClaimRefusal> HostedSessions::claim(const std::string& id) {
  const std::lock_guard lock(mutex_);
  const auto found = sessions_.find(id);
  if (found == sessions_.end()) return tl::unexpected(ClaimRefusal::unknown);
  HostedSession& session = found->second;
  if (session.running) return tl::unexpected(ClaimRefusal::running);
  session.running = true;
  // Clears a cancel left over from before this turn; otherwise the new turn would start out
  // stopped.
  session.stop->store(false, std::memory_order_seq_cst);
  // The map entry holds an empty history until hand_back fills it again.
  std::vector<Message> history = std::exchange(session.history, {});
  ClaimedSession claimed;
  static_cast<HostedSessionState&>(claimed) = session;
  claimed.history = std::move(history);
  // True for the first claim only, whether or not that turn later succeeds.
  claimed.first = !session.prompted;
  session.prompted = true;
  return claimed;
}

void HostedSessions::hand_back(const std::string& id, std::optional<std::vector<Message>> history,
                               std::vector<Message> at_start) {
  const std::lock_guard lock(mutex_);
  const auto found = sessions_.find(id);
  if (found == sessions_.end()) return;
  // Without a resulting history the one from the start of the turn is put back, so a failed turn
  // does not empty the session.
  found->second.history = history ? std::move(*history) : std::move(at_start);
  found->second.running = false;
}

bool HostedSessions::cancel(const std::string& id) {
  const std::lock_guard lock(mutex_);
  const auto found = sessions_.find(id);
  if (found == sessions_.end()) return false;
  // An idle session is flagged too and reported as true, but its next claim clears the flag.
  found->second.stop->store(true, std::memory_order_seq_cst);
  return true;
}

void HostedSessions::stop_running_turns() {
  const std::lock_guard lock(mutex_);
  for (auto& [id, session] : sessions_) {
    if (session.running) session.stop->store(true, std::memory_order_seq_cst);
  }
}

bool HostedSessions::has_running_turns() {
  const std::lock_guard lock(mutex_);
  for (const auto& [id, session] : sessions_) {
    if (session.running) return true;
  }
  return false;
}

}  // namespace kavrik
