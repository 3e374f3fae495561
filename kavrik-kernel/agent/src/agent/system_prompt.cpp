/*
 * Builds the system prompt for a child agent, a chat or a task. A child gets a short fixed text
 * and a chat adds the project files, while a task also gets session context, skills, a profile
 * note and the environment. For a task, the hooks and the skill choice run before the text is put
 * together, and they may report lines through the event sink. The sections are then appended in a
 * fixed order, with the working directory and platform near the end.
 */
#include "kavrik_agent/agent/system_prompt.h"

#include <algorithm>

#include <fmt/format.h>

#include <base/text.h>

#include "kavrik_conversation/sessions/ablation.h"
#include "kavrik_conversation/text/path_helpers.h"
#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_conversation/text/unicode_space.h"

namespace kavrik {
namespace {

constexpr std::size_t kListedSkills = 12;
constexpr std::size_t kSkillDescriptionChars = 80;
constexpr std::string_view kSystemMdHeader =
    "\n\nPROJECT INSTRUCTIONS (SYSTEM.md in the working directory; follow them):\n";
constexpr std::string_view kAgentsMdHeader =
    "\n\nPROJECT INSTRUCTIONS (AGENTS.md in the working directory; follow them):\n";
constexpr std::string_view kSkillsAvailableHeader =
    "SKILLS AVAILABLE (not loaded; when the task matches one, call skills with action \"load\" "
    "and its name, then follow it):";
constexpr std::string_view kTaskWorkdirLine =
    "\nCurrent working directory (all commands and relative paths run under it): ";

struct SkillInEffect {
  std::string name;
  std::string text;
};

// A skill that carries its own body is built in; the others are read from their files.
bool is_builtin_skill(const Skill& skill) { return skill.body.has_value(); }

bool selects_skill(const Skill& skill, std::string_view lowered_task) {
  if (skill.autoload) return true;
  return std::any_of(skill.triggers.begin(), skill.triggers.end(), [&](const std::string& t) {
    // Triggers match as plain substrings of the lowered task, so a trigger with capitals would not
    // match, "test" also matches "latest", and an empty trigger matches every task.
    return lowered_task.find(t) != std::string_view::npos;
  });
}

// Picks the skills whose full text goes into the prompt, in the order of the skill map and up to
// the given maximum; a maximum of zero turns this off.
std::vector<SkillInEffect> skills_in_effect(const PromptInputs& inputs, std::string_view task,
                                            const TurnEventSink& sink) {
  std::vector<SkillInEffect> chosen;
  if (inputs.max_prefill_skills == 0) return chosen;
  const std::string lowered = base::toLower(task);
  std::size_t selected = 0;
  for (const auto& [name, skill] : inputs.skills) {
    if (selected == inputs.max_prefill_skills) break;
    if (!selects_skill(skill, lowered)) continue;
    // The slot is used before the text is read, so an unreadable skill still counts: with a
    // maximum of 2 and one unreadable file, only one text reaches the prompt.
    ++selected;
    auto text = skill_prompt_text(skill);
    if (!text) {
      emit_line(sink, fmt::format("[skill {} unreadable: {}]", name, text.error().text()));
      continue;
    }
    chosen.push_back(SkillInEffect{name, std::string(trim_space_end(*text))});
  }
  if (!chosen.empty()) {
    std::vector<std::string_view> names;
    for (const SkillInEffect& skill : chosen) names.push_back(skill.name);
    emit_line(sink, fmt::format("[skills in effect: {}]", fmt::join(names, ", ")));
  }
  return chosen;
}

// True when the skill's file lies inside the folder, compared by
// path components.
bool skill_inside(const Skill& skill, const std::filesystem::path& folder) {
  const std::filesystem::path path(skill.path);
  // Comparing components keeps /work/apple from passing as inside /work/app, which a comparison of
  // the path strings would allow.
  const auto [end, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return end == folder.end();
}

// Lists skills that are not in effect, by name and short description, so that the model can load
// one itself. Built-in skills are left out. The list holds pointers into the inputs, which must
// not change while it is in use.
std::string skills_available(const PromptInputs& inputs,
                             const std::vector<SkillInEffect>& in_effect) {
  std::vector<const Skill*> listed;
  for (const auto& [name, skill] : inputs.skills) {
    if (is_builtin_skill(skill)) continue;
    const bool active =
        std::any_of(in_effect.begin(), in_effect.end(),
                    [&wanted = name](const SkillInEffect& s) { return s.name == wanted; });
    if (!active) listed.push_back(&skill);
  }
  if (listed.empty()) return {};
  // Skills from the working directory come first so that the cut below drops them last; the stable
  // partition keeps the map's order within both groups.
  std::stable_partition(listed.begin(), listed.end(), [&](const Skill* skill) {
    return !inputs.workdir.empty() && skill_inside(*skill, inputs.workdir);
  });
  std::string section(kSkillsAvailableHeader);
  for (std::size_t i = 0; i < listed.size() && i < kListedSkills; ++i) {
    section += fmt::format("\n- {}: {}", listed[i]->name,
                           shorten_skill_description(listed[i]->description));
  }
  // With 15 skills, 12 are shown and the line says "3 more".
  if (listed.size() > kListedSkills) {
    section += fmt::format("\n({} more: skills action \"list\")", listed.size() - kListedSkills);
  }
  return section;
}

std::string host_tools_tail(const PromptInputs& inputs) {
  return inputs.host_tools_note ? "\n\n" + *inputs.host_tools_note : std::string();
}

std::string chat_prompt(const PromptInputs& inputs) {
  const std::optional<std::filesystem::path> workdir(inputs.workdir);
  std::string prompt;
  const std::optional<SystemMd> system_md = read_system_md(workdir);
  if (system_md && system_md->replace) {
    prompt = system_md->text;
  } else {
    prompt = kChatIdentity;
    if (system_md) prompt += std::string(kSystemMdHeader) + system_md->text;
  }
  if (auto agents = read_agents_md(workdir)) prompt += std::string(kAgentsMdHeader) + *agents;
  prompt +=
      "\nCurrent working directory: " + path_text(inputs.workdir) + "\n" + chat_platform_line();
  return prompt + host_tools_tail(inputs);
}

std::optional<std::string> prompt_session_context(const PromptInputs& inputs,
                                                  const TurnEventSink& sink) {
  // Once a hook set is given, it alone decides: the ready-made context is ignored even when the
  // set has no hook for the session start.
  if (inputs.session_start_hooks == nullptr) return inputs.session_context;
  const HookSet& hooks = *inputs.session_start_hooks;
  const bool any = std::any_of(hooks.hooks.begin(), hooks.hooks.end(), [](const Hook& hook) {
    return hook.event == HookEvent::SessionStart;
  });
  if (!any) return std::nullopt;
  return session_start_context(hooks, sink, inputs.hook_options);
}

// The base text is the prompt file if it can be read, else a SYSTEM.md that asks to replace, else
// the filled-in identity. The task text serves only to choose skills and is not itself added to
// the prompt.
std::string task_prompt(std::string_view identity_text, const PromptInputs& inputs,
                        const TurnEventSink& sink, std::string_view task_text) {
  const std::optional<std::filesystem::path> workdir(inputs.workdir);
  const std::optional<std::string> context = prompt_session_context(inputs, sink);
  const std::vector<SkillInEffect> in_effect = skills_in_effect(inputs, task_text, sink);
  const std::string available = skills_available(inputs, in_effect);
  const std::optional<SystemMd> system_md = read_system_md(workdir);

  std::string prompt;
  bool replaced = false;
  std::optional<std::string> file_text;
  if (inputs.system_prompt_file) {
    if (auto text = read_text_file(*inputs.system_prompt_file)) file_text = std::move(*text);
  }
  if (file_text) {
    prompt = std::move(*file_text);
  } else if (system_md && system_md->replace) {
    prompt = system_md->text;
    replaced = true;
  } else {
    prompt = fill_task_identity(identity_text, inputs.user_home);
  }
  // A replacing SYSTEM.md that lost to the prompt file has not been used yet, so its text is
  // appended here like that of an ordinary one.
  if (system_md && !replaced) prompt += std::string(kSystemMdHeader) + system_md->text;
  if (auto agents = read_agents_md(workdir)) prompt += std::string(kAgentsMdHeader) + *agents;
  if (context) {
    // Context of blanks only adds nothing, so no empty header and end mark appear.
    const std::string_view trimmed = trim_space(*context);
    if (!trimmed.empty()) {
      prompt += kSessionContextHeader;
      prompt += trimmed;
      prompt += kSessionContextEnd;
    }
  }
  for (const SkillInEffect& skill : in_effect) {
    prompt += fmt::format("\n\nSKILL IN EFFECT FOR THIS TASK (follow it):\n### SKILL: {}\n{}",
                          skill.name, skill.text);
  }
  if (!available.empty()) prompt += "\n\n" + available;
  if (inputs.prompt_note) {
    const std::string_view note = trim_space(*inputs.prompt_note);
    if (!note.empty()) {
      prompt += "\n\nMODEL PROFILE NOTE (applies to this task):\n";
      prompt += note;
    }
  }
  prompt += std::string(kTaskWorkdirLine) + path_text(inputs.workdir);
  if (!ablation_covers(inputs.ablation, "env_block"))
    prompt += environment_block(inputs.environment);
  prompt += "\n" + task_platform_line(inputs.unattended);
  return prompt + host_tools_tail(inputs);
}

}  // namespace

SkillSet prompt_skills(const std::vector<std::filesystem::path>& folders,
                       const std::vector<Skill>& builtin) {
  SkillSet skills = load_skills_from(folders);
  merge_skills_by_name(skills, builtin);
  return skills;
}

// Puts the words on one line with single blanks, then prefers the first sentence, then the whole
// text, then a cut with an ellipsis. Lengths count code points, not bytes, so accented text is not
// cut shorter.
std::string shorten_skill_description(std::string_view description) {
  std::string words;
  for (const std::string_view word : split_space(description)) {
    if (!words.empty()) words += ' ';
    words += word;
  }
  if (const std::size_t stop = words.find(". "); stop != std::string::npos) {
    // The full stop is kept: "Formats code. Use it for C++." gives "Formats code."
    const std::string sentence = words.substr(0, stop + 1);
    if (base::codePointCount(sentence) <= kSkillDescriptionChars) return sentence;
  }
  if (base::codePointCount(words) <= kSkillDescriptionChars) return words;
  std::string cut = truncate_chars(words, kSkillDescriptionChars);
  // Goes back to the last blank so that no word is cut in half; a single long word without a blank
  // stays cut where it is.
  if (const std::size_t blank = cut.rfind(' '); blank != std::string::npos) cut.resize(blank);
  // Trailing punctuation would look odd before the ellipsis: "Reads logs," becomes "Reads logs…".
  while (!cut.empty() && std::string_view(":;,.").find(cut.back()) != std::string_view::npos) {
    cut.pop_back();
  }
  return cut + "\u2026";
}

// Only the task kind uses the sink and the task text. A child's prompt reads no project files and
// runs no hooks, so it depends on the working directory alone.
std::string build_system_prompt(const PromptIdentity& identity, const PromptInputs& inputs,
                                const TurnEventSink& sink, std::string_view task_text) {
  switch (identity.kind) {
    case PromptIdentity::Kind::child:
      return std::string(kChildIdentity) + std::string(kTaskWorkdirLine) +
             path_text(inputs.workdir);
    case PromptIdentity::Kind::chat:
      return chat_prompt(inputs);
    case PromptIdentity::Kind::task:
      break;
  }
  return task_prompt(identity.text, inputs, sink, task_text);
}

}  // namespace kavrik
