#pragma once
// The system prompt that opens every model request of a session. Around
// one of three identities (the task agent with its profile's identity text,
// the conversational assistant, a sub-agent doing one file task) it places,
// in a fixed order, the project's SYSTEM.md and AGENTS.md, the SessionStart
// hooks' context, the skills in effect and those available, the model
// profile's note, the working directory, the machine report, the platform
// and shell facts, and the host-tools note.
//
// Threading: use from the turn's thread; reads the project files and skill
// folders, may run the SessionStart hooks, and calls the sink on the
// calling thread. Keeps no state.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrik_agent/agent/prompt_sources.h"
#include "kavrik_agent/agent/turn_event.h"
#include "kavrik_agent/guards/turn_profile.h"
#include "kavrik_tools/hooks/hook_files.h"
#include "kavrik_tools/hooks/hook_runner.h"
#include "kavrik_tools/skills/skills.h"

namespace kavrik {

// What the prompt is built from besides the identity; borrowed for one call.
struct PromptInputs {
  std::filesystem::path workdir;
  // The agent's switched-off interventions; "env_block" (or "kernel") drops
  // the machine report.
  std::vector<std::string> ablation;
  bool unattended = false;
  // AGENT_SYSTEM_FILE: its whole text replaces the task identity.
  std::optional<std::filesystem::path> system_prompt_file;
  // The model profile's note and its limit of skills put in effect (0: none).
  std::optional<std::string> prompt_note;
  std::size_t max_prefill_skills = 0;
  // The skills of the skill folders and the profile's built-in ones
  // (prompt_skills).
  SkillSet skills;
  EnvironmentReport environment;
  // Only for the first prompt of a session: its SessionStart hooks run.
  // May be null.
  const HookSet* session_start_hooks = nullptr;
  HookRunOptions hook_options;
  // Carried over from an earlier prompt; used only without hooks.
  std::optional<std::string> session_context;
  std::optional<std::string> host_tools_note;
  // prompt_user_home of the environment.
  std::optional<std::string> user_home;
};

// The skills of the folders, in folder order (within a folder by path; the
// first skill of a name wins; unreadable ones are skipped with a warning),
// then the built-in skills under names not taken.
SkillSet prompt_skills(const std::vector<std::filesystem::path>& folders,
                       const std::vector<Skill>& builtin);

// A skill's description for the SKILLS AVAILABLE list: words joined by one
// blank; its first sentence when that has at most 80 characters; else the
// whole when it does; else cut at a blank within 80 characters, with "…".
std::string shorten_skill_description(std::string_view description);

// The prompt text. Never fails: a file, hook or skill problem only leaves
// its block out (with a trace line for hooks and skills). `task_text` is
// what skill triggers are matched against.
std::string build_system_prompt(const PromptIdentity& identity, const PromptInputs& inputs,
                                const TurnEventSink& sink, std::string_view task_text);

}  // namespace kavrik
