#pragma once
// The three read-only listings: the models installed in Ollama (`kavrik
// models`), the skills visible from a work folder (`kavrik skills`) and the
// tool definitions a turn offers the model (`kavrik tools`). None of them
// builds an agent or calls a model.
//
// Threading: run on the calling thread; the model listing blocks it for
// one HTTP request.
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <kavrik_conversation/config/config.h>
#include <kavrik_conversation/ollama/ollama_api.h>
#include <kavrik_conversation/text/env_lookup.h>
#include <kavrik_tools/skills/skills.h>
#include <tl/expected.hpp>

#include "kavrik_cli/command_error.h"

namespace kavrik::cli {

// One line of the model listing without its line break: the name padded
// to 40 characters (a longer name whole), one space, the size in GiB with
// one decimal and " GB" (nothing for a size of 0).
std::string model_listing_line(const ModelInfo& model);

// Asks the Ollama server at ollama_base_url (whatever backend is chosen)
// for its models and prints one line each, in the server's order. A request
// that fails is "GET /api/tags" caused by the client's text; a reply that
// does not read as the model list is the reading error alone.
tl::expected<void, CommandError> list_models_command(const EnvLookup& env, const Config& config,
                                                     std::ostream& out);

// Adds each skill of `builtin` whose name the map does not hold yet, in
// order; a skill already present keeps its entry.
SkillSet add_missing_skills(SkillSet skills, const std::vector<Skill>& builtin);

// The skills of the work folder (as given: not made absolute, need not
// exist), the agent home and the program folder, then the built-in ones
// that no folder hides; "name: description" per line in name order, or
// "(no skills found)".
void list_skills_command(const std::filesystem::path& workdir,
                         const std::filesystem::path& agent_home,
                         const std::filesystem::path& program_folder,
                         const std::vector<Skill>& builtin, const EnvLookup& env,
                         std::ostream& out);

// The core tool definitions, then the optional ones whose names `enable`
// holds (exact names, in the optional list's order, each once), as a JSON
// array with two-space indent and a line break. A name that is no tool's
// fails before anything is printed, with the names of all tools.
tl::expected<void, CommandError> print_tool_schemas(const std::vector<std::string>& enable,
                                                    std::ostream& out);

}  // namespace kavrik::cli
