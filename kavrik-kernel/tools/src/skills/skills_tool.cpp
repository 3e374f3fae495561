/*
 * Answers a skills call. The set is gathered by load_skills, merged with the context's built-in
 * skills, and then either listed or searched by name for one skill's prompt text. skills_tool runs
 * that whole path and keeps only the text.
 */
#include "kavrik_tools/skills/skills_tool.h"

namespace kavrik {

SkillSet available_skills(const ToolContext& context, const EnvLookup& env) {
  SkillSet skills = load_skills(context.workdir, context.home_dir, context.program_dir, env);
  merge_skills_by_name(skills, context.builtin_skills);
  return skills;
}

ToolResult skills_tool_result(const SkillSet& skills, const prepared::Skills& call) {
  if (call.action == SkillsAction::List) return ToolResult::ok(skills_list_text(skills));
  const std::string name = call.name.value_or(std::string());
  auto found = skills.find(name);
  if (found == skills.end()) {
    // The opening "[skill '" is one of the prefixes classify_tool_result reads as an error, so a
    // new wording here needs a matching one there.
    return ToolResult::error("[skill '" + name +
                             "' not found. Available: " + skills_list_text(skills) + "]");
  }
  auto text = skill_prompt_text(found->second);
  if (!text) return ToolResult::error("[tool error: " + text.error().text() + "]");
  return ToolResult::ok("### SKILL: " + name + "\n" + *text);
}

std::string skills_tool_answer(const SkillSet& skills, const prepared::Skills& call) {
  return skills_tool_result(skills, call).text;
}

std::string skills_tool(const ToolContext& context, const prepared::Skills& call) {
  return skills_tool_answer(available_skills(context), call);
}

}  // namespace kavrik
