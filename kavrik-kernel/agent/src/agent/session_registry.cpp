/*
 * Keeps the sessions by id behind one mutex, so that several threads can add, look up, interrupt
 * and remove them. Callers get shared pointers, so a session found here stays alive for them even
 * after another thread removes it.
 */
#include "kavrik_agent/agent/session_registry.h"

#include <base/check.h>

namespace kavrik {

void SessionRegistry::add(const std::string& id, std::shared_ptr<AgentSession> session) {
  CHECK(session != nullptr, "session {} registered without a session", id);
  std::shared_ptr<AgentSession> replaced;
  {
    const std::lock_guard lock(mutex_);
    // A new id creates an empty slot, so the exchange below then yields null and nothing is
    // replaced.
    std::shared_ptr<AgentSession>& slot = sessions_[id];
    replaced = std::exchange(slot, std::move(session));
  }
  // The replaced session, if this was its last holder, closes outside the lock.
}

std::shared_ptr<AgentSession> SessionRegistry::find(std::string_view id) const {
  const std::lock_guard lock(mutex_);
  const auto found = sessions_.find(id);
  if (found == sessions_.end()) return nullptr;
  return found->second;
}

std::shared_ptr<AgentSession> SessionRegistry::remove(std::string_view id) {
  const std::lock_guard lock(mutex_);
  const auto found = sessions_.find(id);
  if (found == sessions_.end()) return nullptr;
  std::shared_ptr<AgentSession> session = std::move(found->second);
  sessions_.erase(found);
  return session;
}

// The lock is held during the call, so the entry cannot be removed meanwhile. An unknown id gives
// false.
bool SessionRegistry::interrupt(std::string_view id) const {
  const std::lock_guard lock(mutex_);
  const auto found = sessions_.find(id);
  if (found == sessions_.end()) return false;
  found->second->interrupt();
  return true;
}

bool SessionRegistry::contains(std::string_view id) const {
  const std::lock_guard lock(mutex_);
  return sessions_.contains(id);
}

std::size_t SessionRegistry::size() const {
  const std::lock_guard lock(mutex_);
  return sessions_.size();
}

}  // namespace kavrik
