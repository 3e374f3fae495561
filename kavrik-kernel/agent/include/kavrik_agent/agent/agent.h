#pragma once
// Agent: the configured agent that every front end runs (the command
// line's run and chat, the coding agent over ACP, the HTTP API's general
// agent). build_agent gathers in one record everything that stays fixed
// during a run: the model server connection, the per-session settings, the
// tools' working context, the hooks, the skill folders, the tool face,
// facts about the project folder, the parallel settings and the decision
// model; the turn loop keeps its own state across turns in the same record.
//
// Ownership: the front end that built the agent owns it; the backend and
// the permission asker slot are owned exclusively, the cancel flag and the
// MCP part are shared by reference counting with the backend, the tool
// context and the dispatch setup. An Agent is movable, not copyable.
//
// Threading: used by one turn at a time, on the thread that runs the turn.
// Only the cancel flag is touched from other threads (a host sets it).
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "kavrik_agent/agent/agent_env_settings.h"
#include "kavrik_agent/agent/permission_askers.h"
#include "kavrik_agent/agent/tool_offer.h"
#include "kavrik_agent/agent/turn_event.h"
#include "kavrik_agent/guards/intent.h"
#include "kavrik_agent/parallel/dispatch.h"
#include "kavrik_conversation/chat/model_backend.h"
#include "kavrik_conversation/config/config.h"
#include "kavrik_conversation/errors/kernel_error.h"
#include "kavrik_conversation/sessions/request_digest.h"
#include "kavrik_conversation/sessions/run_checkpoint.h"
#include "kavrik_conversation/sessions/session_files.h"
#include "kavrik_conversation/text/env_lookup.h"
#include "kavrik_tools/hooks/hook_files.h"
#include "kavrik_tools/mcp/mcp_setup.h"
#include "kavrik_tools/safety/safety_policy.h"
#include "kavrik_tools/tool_base/tool_context.h"
#include "kavrik_tools/tool_base/tool_face.h"
#include "kavrik_tools/tools/host_tool_selection.h"
#include "kavrik_tools/tools/host_tools.h"

namespace kavrik {

// How a turn ended, as far as a host that must report success cares: the
// model finished ("done"), the turn hit its request cap ("max-iter"), the
// reply timed out ("timeout"), or none of these (a text answer, a stop, a
// failure returned as an error). "undelivered" is a finish let through
// after a gate's rejections ran out while its deliverable is still missing.
enum class TurnEnding { open, done, iteration_cap, timeout, undelivered };

struct Agent {
  // A bare agent over `backend`: the working folder of the settings for
  // both folders of the tool context, a gate with `policy` answering
  // through the never-asking asker, a fresh cancel flag attached to the
  // backend and held by the tool context and the dispatch setup, the
  // nine core tools in the face, an empty sink. build_agent starts from
  // this; tests of the turn loop may use it directly. `backend` must not
  // be null.
  Agent(AgentEnvSettings settings, std::unique_ptr<ModelBackend> backend, SafetyPolicy policy = {},
        EnvLookup env = process_env());

  Agent(Agent&&) = default;
  Agent& operator=(Agent&&) = delete;
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;
  ~Agent() = default;

  // Installs the host's permission asker (null: the never-asking one).
  // Call between turns.
  void set_permission_asker(std::shared_ptr<PermissionAsker> asker) {
    asker_slot->set(std::move(asker));
  }

  // Replaces the cancel flag everywhere it is held: the agent, the
  // backend, the tool context and the dispatch setup. Call between turns.
  void attach_cancel_flag(CancelFlag flag);

  // The settings as passed in, after build_agent filled the profile, think,
  // temperature, slim output, no-start-engine and scope-gate mode. The
  // model name, think setting, temperature, model profile, context size,
  // generation limit, prune setting, sleep scale, time budget, request
  // limit, ablation list, unattended and sub-agent flags and the system
  // prompt file are read from here.
  AgentEnvSettings settings;

  // Never null; owned by the agent alone.
  std::unique_ptr<ModelBackend> backend;
  // Never null; at a fixed address because the gate holds it by reference.
  std::unique_ptr<SwitchableAsker> asker_slot;

  // The tools' working context; holds the safety gate, the search client
  // (`web`, with its egress log and offline flag), the MCP caller, the
  // built-in skills, a copy of the hooks, the sub-agent policy, the tool
  // switches (path rebase, edit matcher, last call outcome) and the
  // cancel flag as `stop_flag`.
  ToolContext tools;
  ToolFace tool_face;

  // The agent home, its "sessions" folder, and the run checkpoint file
  // (".agent_state.json" in the working folder unless a host moves it).
  std::filesystem::path home_dir;
  std::filesystem::path sessions_dir;
  std::filesystem::path checkpoint_path;
  // The folder of the running program; "." when unknown.
  std::filesystem::path program_dir;

  // "Ollama · <url>", "cloud · <model> (<url>)" or "<label> · <url>".
  std::string engine_label;
  // "<engine_label> (from <source>)".
  std::string engine_line;
  // Neither a cloud endpoint nor a local OpenAI-compatible engine.
  bool is_ollama = true;

  // Skill folders in search order.
  std::vector<std::filesystem::path> skill_dirs;
  HookSet hooks;

  // The environment report: the local date ("%Y-%m-%d"), the developer
  // programs found on PATH in probe order, and the checkout's branch
  // (none: no ".git"; empty: a ".git" file or no branch name).
  std::string today;
  std::vector<std::string> detected_tools;
  std::optional<std::string> git_branch;

  // The MCP servers and manifest cache; may be null for a bare agent.
  std::shared_ptr<const McpSetup> mcp;
  // offline_mode's result; also in the face, the search client and the
  // MCP part.
  bool offline = false;

  // The parallel settings and everything a dispatch needs at run time.
  DispatchSetup dispatch;

  // The decision model (a NoDecider when off), its mode, threshold and
  // failure counter.
  DeciderState decider;

  // Host tools offered in the current turn and the cap on offering them
  // directly.
  HostTools host_tools;
  std::uint64_t host_tool_cap = kDefaultHostToolCap;

  // Discards every event until a host installs its own.
  TurnEventSink sink;
  // Created false; shared with the backend, the tool context and the
  // dispatch setup.
  CancelFlag cancel;

  // Turn state, kept by the turn loop across turns; starts empty.
  // The current session's name, set by the turn loop from its argument.
  std::optional<std::string> session_name;
  // Set by the first prompt build of the session.
  bool session_started = false;
  // Set by a host that printed "[engine] …" itself: the turns leave the
  // engine line out.
  bool engine_announced = false;
  // Set by the first turn that warned about the model's name: later turns
  // of the session do not repeat it.
  bool engine_warned = false;
  // Set by the tool executor when a sub-agent broke its sandbox.
  std::optional<std::string> child_violation;
  // Where the session transcript stands.
  TranscriptCursor transcript;
  // The digests of the latest request's messages, for the next request's.
  RequestDigestCache request_digests;
  // The latest task turn's base tool offer, for the next turn's, and the
  // tool groups of the session's instructions.
  BaseOfferCache base_offers;
  InstructionCategories instruction_categories;
  // The run checkpoint's writer, which keeps the texts of the messages it
  // wrote for the next save.
  CheckpointWriter checkpoint_writer;
  // How the latest turn ended; set by the turn loop's exit.
  TurnEnding last_ending = TurnEnding::open;
  // For an undelivered ending: what is missing; empty otherwise.
  std::string last_ending_reason;
};

// Builds the agent from the caller's settings (taken over) and the
// configuration (read only). Contacts no server and writes no file. Fails
// with a Config error holding check_backend_choice's text, with the error
// of an OpenAI-compatible client that cannot be built, or with a Config
// error when the Ollama backend's run loop cannot be built.
tl::expected<Agent, KernelError> build_agent(AgentEnvSettings settings, const Config& config,
                                             const EnvLookup& env = process_env());

}  // namespace kavrik
