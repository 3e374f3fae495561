#pragma once
// SessionRegistry: the open AgentSessions of one front end by their ids,
// for the hosts that keep several at once (the ACP agent registers one per
// `session/new` or `session/load`; the HTTP API its chat). Besides adding,
// finding and removing a session it lets another thread stop a session's
// running turn by id without touching the session itself.
//
// Threading: safe for concurrent use (locks inside); the lock is held only
// for the map's own work, never while a session runs. A session handed out
// by find() stays alive while it is held, also after remove(); using it is
// subject to AgentSession's own contract.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "kavrik_agent/agent/agent_session.h"

namespace kavrik {

class SessionRegistry {
 public:
  // Registers `session` (not null) under `id`, replacing and releasing the
  // one registered there before.
  void add(const std::string& id, std::shared_ptr<AgentSession> session);

  // The session registered under `id`; null when there is none.
  std::shared_ptr<AgentSession> find(std::string_view id) const;

  // Takes the session out of the registry; null when there was none.
  std::shared_ptr<AgentSession> remove(std::string_view id);

  // Interrupts the session's turn (AgentSession::interrupt); false for an
  // unknown id, which changes nothing.
  bool interrupt(std::string_view id) const;

  // True when `id` is registered.
  bool contains(std::string_view id) const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  // Guarded by mutex_
  std::map<std::string, std::shared_ptr<AgentSession>, std::less<>> sessions_;
};

}  // namespace kavrik
