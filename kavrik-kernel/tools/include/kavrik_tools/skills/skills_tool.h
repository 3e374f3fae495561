#pragma once
// The skills tool: "list" shows the available skills, "load" gives the
// model one skill's text. The available skills are read afresh for every
// call: the skill folders of the context's work folder, agent home and
// program folder, then the host's built-in skills under names not yet taken.
//
// Threading: runs on the calling tool's thread; reads the context only.

#include <string>

#include "kavrik_tools/safety/prepared_call.h"
#include "kavrik_tools/skills/skills.h"
#include "kavrik_tools/tool_base/tool_context.h"
#include "kavrik_tools/tool_base/tool_result.h"

namespace kavrik {

// The skills a call sees.
SkillSet available_skills(const ToolContext& context, const EnvLookup& env = process_env());

// The answer to one call over the given skills: the list, "### SKILL: name"
// with the skill's text, or the not-found text that lists what there is
// (a failure, as is a skill whose text cannot be read).
ToolResult skills_tool_result(const SkillSet& skills, const prepared::Skills& call);
// The answer's text alone.
std::string skills_tool_answer(const SkillSet& skills, const prepared::Skills& call);

// skills_tool_answer over available_skills.
std::string skills_tool(const ToolContext& context, const prepared::Skills& call);

}  // namespace kavrik
