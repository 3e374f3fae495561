#pragma once
// The local Ollama server as kavrik manages it: whether it answers, starting
// "ollama serve" when none answers, and the handle of the process kavrik
// itself started. The process is started in a process group of its own, so
// that an engine restart can stop exactly that server and what it spawned,
// and nothing else; kavrik never stops it on exit.
//
// Threading: an OllamaServer is a value whose `child` slot is shared by its
// copies (lock inside, held only while the handle is read or replaced, never
// during a wait). The functions block the calling thread; network checks run
// on worker threads.

#include <chrono>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <base/thread_annotations.h>

#include "kavrik_conversation/config/config.h"
#include "kavrik_conversation/process/child_process.h"
#include "kavrik_conversation/text/env_lookup.h"

namespace kavrik {

// Every wait of the start-up and of the engine restart; tests shorten them.
struct OllamaWaits {
  // The first reachability probe of start_ollama.
  std::chrono::milliseconds first_probe{2000};
  // Each later probe.
  std::chrono::milliseconds probe{1000};
  std::chrono::milliseconds poll_interval{500};
  // How long a TCP connect to the server's address may take.
  std::chrono::milliseconds listener_probe{1000};
  // The restart's wait for the old server to go quiet.
  std::chrono::milliseconds quiet_wait{15000};
  // The pause after our own server was killed.
  std::chrono::milliseconds after_kill{2000};
  // How long the restart waits for an outside supervisor.
  std::chrono::milliseconds restart_grace{20000};
};

// The process handle shared by every copy of one OllamaServer.
// Dropping the last copy lets a running server go on, collected in the
// background.
struct OllamaChildSlot {
  OllamaChildSlot() = default;
  OllamaChildSlot(const OllamaChildSlot&) = delete;
  OllamaChildSlot& operator=(const OllamaChildSlot&) = delete;
  ~OllamaChildSlot() {
    if (child) {
      std::move(*child).release_to_background();
    }
  }

  std::mutex mutex;
  // Guarded by mutex.
  std::optional<ChildProcess> child GUARDED_BY(mutex);
};

struct OllamaServer {
  std::string base_url;
  // Configured executable path; may be empty.
  std::string ollama_exe;
  std::map<std::string, std::string> ollama_env;
  OllamaWaits waits;
  // Where OLLAMA_BIN, PATH and LOCALAPPDATA are read.
  EnvLookup env = process_env();
  // The server's environment before its edits; none means ours.
  std::optional<std::map<std::string, std::string>> base_env;
  std::shared_ptr<OllamaChildSlot> child = std::make_shared<OllamaChildSlot>();

  // base_url from ollama_base_url, the executable and environment from the
  // config, no child.
  static OllamaServer from_config(const EnvLookup& env, const Config& config);
};

// True when GET <base>/api/tags answers 200-299 within the time-out. A plain
// http:// server on an IP literal or "localhost" is asked without libcurl
// (unless `env` names a proxy for it); any other URL, and a redirect, goes
// through libcurl, which honours the proxy variables itself.
bool engine_reachable(std::string_view base_url, std::chrono::milliseconds timeout,
                      const EnvLookup& env = process_env());

// True when something accepts TCP connections at the URL's host and port
// within the time-out (the first resolved address only).
bool address_listening(std::string_view base_url, std::chrono::milliseconds timeout);

// The executable start_ollama runs: OLLAMA_BIN, the configured path (both
// trimmed, regular files), PATH entries, the usual install folders, then
// the bare name "ollama".
std::string find_ollama_executable(const OllamaServer& server);

// True when the server answers within `wait` (already running, starting, or
// started here). Starts "ollama serve" only when nothing listens at the
// address. The wait ends early, false, when the server started here has
// ended or could not be started: nothing else is coming. Never fails
// otherwise and prints nothing.
bool start_ollama(OllamaServer& server, std::chrono::milliseconds wait);

// Whether the process this record started still runs; an ended one is
// collected and its handle released.
bool child_running(OllamaServer& server);

// The start-up check of the run and chat commands: warns (one line each on
// `out`) when the engine is not there, starting Ollama when it is the
// engine. False only when Ollama is kavrik's to start and could not be
// started: nothing answers, and a request would only wait and retry; the
// caller says so. A backend choice that check_backend_choice refuses is left
// to the agent's build, which reports it: nothing is probed or said.
bool ensure_engine_ready(const EnvLookup& env, const Config& config, std::ostream& out);

}  // namespace kavrik
