#pragma once
// HostedSessions: the sessions a host keeps open across turns (an editor's
// connection, the web page's chats), keyed by session id. A session is registered when the host
// opens it (nothing is written to disk then) or resumes it from its stored
// conversation, and stays registered until the registry goes. Its files
// live in the sessions folder (session_files.h).
//
// A turn claims its session: the session is then running, its stop flag
// is lowered, and the turn takes its conversation; a second claim is
// refused until the turn hands the session back with the conversation
// after the turn (or, when the turn failed, the one it started from).
//
// Threading: every operation takes the registry's lock, held only for
// short sections, never while files are touched; the host's thread and the
// turn threads may call it at once.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include <base/thread_annotations.h>

#include "kavrik_agent/agent/session_carry.h"
#include "kavrik_conversation/chat/message.h"
#include "kavrik_conversation/chat/model_backend.h"
#include "kavrik_tools/mcp/mcp_files.h"

namespace kavrik {

// What a session keeps between its turns, and what a turn takes of it.
struct HostedSessionState {
  // The working folder, absolute, as the host sent it.
  std::string cwd;
  std::string id;
  // The conversation between turns; empty while a turn holds it.
  std::vector<Message> history;
  CancelFlag stop;
  // What the session's agent keeps between turns (session_carry.h).
  std::shared_ptr<SharedSessionCarry> carry;
  McpServers mcp_servers;
  bool offline = false;
};

// One registered session.
struct HostedSession : HostedSessionState {
  bool running = false;
  bool prompted = false;
};

// What a turn took from its session when it claimed it.
struct ClaimedSession : HostedSessionState {
  // This is the session's first turn since it was registered.
  bool first = false;
};

enum class ClaimRefusal {
  // No session has the id.
  unknown,
  // A turn of the session is running.
  running,
};

class HostedSessions {
 public:
  explicit HostedSessions(std::filesystem::path sessions_dir)
      : sessions_dir_(std::move(sessions_dir)) {}
  HostedSessions(const HostedSessions&) = delete;
  HostedSessions& operator=(const HostedSessions&) = delete;

  // Registers the session in place of one of the same id; a null stop
  // flag or carry is made afresh.
  void register_session(HostedSession session);
  // register_session when the id is neither registered nor taken by files
  // in the sessions folder; false (nothing registered) otherwise.
  bool register_if_free(HostedSession session);

  // Whether the id is registered or taken by files in the sessions folder.
  bool id_taken(const std::string& id);

  // Whether a turn of the session is running.
  bool running(const std::string& id);

  // The stop flag a resumed session keeps: the registered session's (null
  // when none is registered); refused while its turn runs.
  tl::expected<CancelFlag, ClaimRefusal> stop_flag_for_resume(const std::string& id);

  // Claims the session for one turn.
  tl::expected<ClaimedSession, ClaimRefusal> claim(const std::string& id);

  // Ends the claim: the session keeps `history`, or `at_start` when the
  // turn failed (none), and is no longer running.
  void hand_back(const std::string& id, std::optional<std::vector<Message>> history,
                 std::vector<Message> at_start);

  // Raises the session's stop flag; false when no session has the id.
  bool cancel(const std::string& id);

  // Asks every running turn to stop; each hands its session back as it ends.
  void stop_running_turns();
  // Whether a turn of any session is running.
  bool has_running_turns();

  // Runs `use` on the sessions under the lock; `use` must not block.
  template <typename Use>
  auto with_sessions(Use use) {
    const std::lock_guard lock(mutex_);
    return use(sessions_);
  }

 private:
  const std::filesystem::path sessions_dir_;
  std::mutex mutex_;
  // Guarded by mutex_.
  std::map<std::string, HostedSession> sessions_ GUARDED_BY(mutex_);
};

}  // namespace kavrik
