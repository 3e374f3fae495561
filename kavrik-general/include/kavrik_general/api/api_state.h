#pragma once
// ApiState: the shared state of the local web API, made once per `serve` run
// and handed to every endpoint. The agent home (config.json, gui_prefs.json,
// sessions), the program's folder, the event hub, the work folder, the chat
// sessions (the agent layer's registry of hosted sessions, by name) and the
// current one, the command line's backend choice, and the limits of the
// event streams.
//
// Threading: safe for concurrent use. The plain members are set before the
// server starts and only read afterwards; the others change only under
// their own locks or atomics, and no lock is held across a wait for I/O.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <base/clock.h>
#include <base/thread_annotations.h>
#include <kavrik_agent/hosting/hosted_sessions.h>
#include <kavrik_conversation/config/config.h>
#include <kavrik_conversation/text/env_lookup.h>

#include "kavrik_general/api/model_probe_cache.h"
#include "kavrik_general/api/web_chat.h"
#include "kavrik_general/events/web_event_hub.h"
#include "kavrik_general/runner/general_runner.h"

namespace kavrik::general {

// How many event streams may be open at once; more are answered 503.
inline constexpr std::size_t kMaxEventStreams = 16;
// Worker threads of the server: more than the streams, so that open streams
// never hold every worker.
inline constexpr std::size_t kServerWorkers = kMaxEventStreams + 8;
// A ping comment goes out after this long without anything on a stream.
inline constexpr std::chrono::milliseconds kEventStreamPing{15000};

// Counts the open event streams; tests wait on it.
class StreamGate {
 public:
  explicit StreamGate(std::size_t limit) : limit_(limit) {}
  // Takes a place; false when all are taken.
  bool try_enter();
  void leave();
  std::size_t open() const;
  // Waits until exactly `count` streams are open.
  void wait_until_open(std::size_t count) const;

 private:
  const std::size_t limit_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  // Guarded by mutex_.
  std::size_t open_ GUARDED_BY(mutex_) = 0;
};

// The name of every web chat turn's thread.
inline constexpr std::string_view kChatTurnThreadName = "kavrik-agent";

struct ApiState {
  ApiState(std::filesystem::path home_dir, std::filesystem::path work_dir, EnvLookup environment);

  // The agent home.
  const std::filesystem::path home;
  // The folder of the running program ("." when unknown).
  std::filesystem::path exe_dir = ".";
  const std::shared_ptr<WebEventHub> events = WebEventHub::make();
  // The command line's --backend, laid over every loaded configuration.
  std::optional<Backend> backend;
  // The environment the endpoints read (AGENT_OFFLINE, KAVRIK_WEB_INDEX...).
  const EnvLookup env;
  // Silence on a stream after which a ping comment is sent.
  std::chrono::milliseconds ping_interval = kEventStreamPing;
  StreamGate streams{kMaxEventStreams};

  // Serialises every read-merge-write of config.json and gui_prefs.json:
  // the server answers on several threads.
  std::mutex settings_mutex;

  // The runner of chat turns; a chat without one ends with a note.
  std::shared_ptr<GeneralRunner> runner;
  // The permission question waiting for the page.
  const std::shared_ptr<PendingAsk> pending_ask = std::make_shared<PendingAsk>();
  // How long a question waits for its answer.
  std::chrono::milliseconds ask_wait = kAskWait;
  // The clock of session names and of the age of kept answers.
  std::shared_ptr<const base::Clock> clock = std::make_shared<base::SystemClock>();
  // The model server's last model list, for the status.
  ModelProbeCache model_probes;
  // Starts `body` on a detached thread; false when no thread can be
  // started. Empty: the agent layer's turn thread (turn_thread.h) named
  // kChatTurnThreadName.
  std::function<bool(std::function<void()> body)> start_thread;

  // The chat sessions of the server's life by name, each registered when
  // a chat first runs a turn in it: whether its turn runs (one turn at a
  // time in the whole server), its stop flag and what its agent keeps
  // between messages (session_carry.h). Turn threads share it.
  const std::shared_ptr<HostedSessions> sessions;
  // Held while a chat turn starts (the busy check, the session's
  // registration and its claim); taken before the other locks.
  std::mutex chat_start_mutex;

  std::filesystem::path workdir() const;
  // The current chat session's name: the one the next turn continues.
  std::optional<std::string> session() const;
  void set_session(std::optional<std::string> name);

 private:
  mutable std::mutex workdir_mutex_;
  // Guarded by workdir_mutex_.
  std::filesystem::path workdir_ GUARDED_BY(workdir_mutex_);
  mutable std::mutex session_mutex_;
  // Guarded by session_mutex_.
  std::optional<std::string> session_ GUARDED_BY(session_mutex_);
};

// The work folder of chat turns when none is given: HOME, else USERPROFILE,
// else ".", followed by agent_tasks/work.
std::filesystem::path default_work_dir(const EnvLookup& env);

// The --workdir value made absolute against `cwd` without touching the file
// system; nullopt for an empty value.
std::optional<std::filesystem::path> absolute_work_dir(const std::string& value,
                                                       const std::filesystem::path& cwd);

}  // namespace kavrik::general
