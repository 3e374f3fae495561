#pragma once
// The general task runner: carries one web chat turn from the request to
// the end of the turn loop as one hosted turn (hosted_turn.h), the carry
// handed in and back as for every hosted session: the work folder as given,
// the task recorded as task_input.txt, on a fresh turn no checkpoint and no
// todo.json, the AGENT_* settings with the web preferences laid over them,
// an agent session with the general (or, for a batch turn, the unattended)
// policy and the general skills, fitted to the web host (the web events,
// the web asker, the turn's stop flag), and the saved conversation resumed
// (never the checkpoint) or a new one started. Every failure is one
// "[error] …" note on the hub; nothing is returned.
//
// Threading: run_general_task blocks the calling thread (the web chat turn
// thread) until the turn ends; the stop flag may be set from any thread.
// One AgentGeneralRunner may serve turns one after another.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <base/clock.h>
#include <base/json.h>

#include <kavrik_agent/agent/agent_env_settings.h>
#include <kavrik_agent/agent/agent_session.h>
#include <kavrik_agent/agent/session_carry.h>
#include <kavrik_conversation/chat/model_backend.h>
#include <kavrik_conversation/config/config.h>
#include <kavrik_conversation/sessions/session_log.h>
#include <kavrik_conversation/text/env_lookup.h>
#include <kavrik_tools/safety/safety_policy.h>

#include "kavrik_general/events/web_event_hub.h"

namespace kavrik::general {

// One chat turn, taken over by the runner.
struct GeneralTaskRequest {
  // The person's message.
  std::string task;
  // The model that serves the turn (aliases already resolved).
  std::string model;
  // The chat session's name: its files in the sessions folder.
  std::string session;
  std::filesystem::path workdir;
  // The agent home.
  std::filesystem::path home;
  // The web preferences as loaded for this turn (a JSON object).
  base::Json prefs = base::Json::object();
  Config config;
  // Continue the saved conversation of `session`.
  bool resume = false;
  // What the session's agent keeps between its messages: put into this
  // turn's agent before its conversation is set, and the agent's put back
  // once the turn has ended. May be null: nothing is carried.
  std::shared_ptr<SharedSessionCarry> carry;
};

class GeneralRunner {
 public:
  virtual ~GeneralRunner() = default;
  // Runs the turn to its end; failures become notes on `hub`.
  virtual void run_general_task(GeneralTaskRequest request, CancelFlag stop,
                                std::shared_ptr<WebEventHub> hub,
                                std::shared_ptr<PermissionAsker> asker) = 0;
};

// The runner of `serve`: the turn loop over an agent session.
class AgentGeneralRunner final : public GeneralRunner {
 public:
  // `run_turn` replaces the turn loop when set (tests).
  explicit AgentGeneralRunner(EnvLookup env, TurnRunner run_turn = {});

  void run_general_task(GeneralTaskRequest request, CancelFlag stop,
                        std::shared_ptr<WebEventHub> hub,
                        std::shared_ptr<PermissionAsker> asker) override;

 private:
  EnvLookup env_;
  TurnRunner run_turn_;
  base::SystemClock clock_;
  SessionLogRegistry logs_{clock_};
};

// The largest context a preference may set.
inline constexpr std::uint64_t kMaxPrefsContext = 4294967295u;

// Lays the web preferences over the settings read from the environment:
// ctx (a whole number in 1…kMaxPrefsContext; else the environment's value
// stands), temp (a number, else no temperature), num_predict (a whole
// number of at least 1 that fits, else unchanged), think (true or false,
// else unset) and sys_enable (true with a regular file system_override.txt
// in `home`: that file is the system prompt file).
void lay_prefs_over_settings(AgentEnvSettings& settings, const base::Json& prefs,
                             const std::filesystem::path& home);

// Whether the preferences ask for a batch turn (the unattended policy):
// "batch" is exactly true.
bool prefs_batch(const base::Json& prefs);

}  // namespace kavrik::general
