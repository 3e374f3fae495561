/*
 * Prints models, skills and tool definitions to the caller's stream. Models are asked of the
 * Ollama server, skills are loaded from folders and merged with a built-in list, and tool
 * definitions come from a core and an optional list. The model and tool listings hand back a
 * CommandError on failure, before they have written any output; the skill listing has no failure
 * result.
 */
#include "kavrik_cli/listing_commands.h"

#include <algorithm>

#include <base/json.h>
#include <base/text.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <kavrik_conversation/config/ollama_base_url.h>
#include <kavrik_tools/tool_base/tool_definitions.h>

namespace kavrik::cli {
namespace {

constexpr std::size_t kModelNameWidth = 40;
// The divisor is 2^30, so 4831838208 bytes print as "4.5 GB".
constexpr double kBytesPerGib = 1073741824.0;
// The kernel's client reports a body that does not fit under this text;
// such a failure is the reading error, not a failed request.
constexpr std::string_view kDecodingFailure = "error decoding response body";

// A definition without a "function" object or a string "name" in it gives an empty name instead of
// throwing.
std::string tool_name_of(const ToolSpec& definition) {
  const auto function = definition.find("function");
  if (function == definition.end() || !function->is_object()) return "";
  const auto name = function->find("name");
  if (name == function->end() || !name->is_string()) return "";
  return name->get<std::string>();
}

}  // namespace

std::string model_listing_line(const ModelInfo& model) {
  // A size of 0 leaves the column blank rather than showing "0.0 GB".
  const std::string size =
      model.size == 0 ? ""
                      : fmt::format("{:.1f} GB", static_cast<double>(model.size) / kBytesPerGib);
  // Counted in code points, not bytes, so names with multi-byte characters still line up. A name
  // of 12 gets 28 spaces and one more before the size; a name of 40 or more gets just the one and
  // is not cut.
  const std::size_t length = base::codePointCount(model.name);
  const std::size_t padding = length < kModelNameWidth ? kModelNameWidth - length : 0;
  return model.name + std::string(padding, ' ') + " " + size;
}

tl::expected<void, CommandError> list_models_command(const EnvLookup& env, const Config& config,
                                                     std::ostream& out) {
  const OllamaApiClient client(ollama_base_url(env, config.ollama_host));
  const auto models = list_ollama_models(client);
  if (!models) {
    const std::string text = models.error().text();
    if (text.starts_with(kDecodingFailure)) return tl::unexpected(CommandError{text, {}});
    return tl::unexpected(CommandError{"GET /api/tags", {text}});
  }
  for (const ModelInfo& model : *models) out << model_listing_line(model) << '\n';
  return {};
}

SkillSet add_missing_skills(SkillSet skills, const std::vector<Skill>& builtin) {
  merge_skills_by_name(skills, builtin);
  return skills;
}

void list_skills_command(const std::filesystem::path& workdir,
                         const std::filesystem::path& agent_home,
                         const std::filesystem::path& program_folder,
                         const std::vector<Skill>& builtin, const EnvLookup& env,
                         std::ostream& out) {
  const SkillSet skills =
      add_missing_skills(load_skills(workdir, agent_home, program_folder, env), builtin);
  // Tested after the merge, so built-in skills count as found.
  if (skills.empty()) {
    out << "(no skills found)\n";
    return;
  }
  std::string text;
  for (const auto& [name, skill] : skills) {
    if (!text.empty()) text += '\n';
    text += name + ": " + skill.description;
  }
  out << text << '\n';
}

tl::expected<void, CommandError> print_tool_schemas(const std::vector<std::string>& enable,
                                                    std::ostream& out) {
  std::vector<ToolSpec> core = builtin_tool_definitions();
  std::vector<ToolSpec> optional = optional_tool_definitions();
  std::vector<std::string> known;
  for (const auto* definitions : {&core, &optional}) {
    for (const ToolSpec& definition : *definitions) known.push_back(tool_name_of(definition));
  }
  std::vector<std::string> unknown;
  for (const std::string& name : enable) {
    // A name asked for twice is reported once: x, y, x gives "x, y". Core names are accepted too,
    // though they change nothing, since core tools are listed anyway.
    if (std::ranges::find(known, name) == known.end() &&
        std::ranges::find(unknown, name) == unknown.end()) {
      unknown.push_back(name);
    }
  }
  if (!unknown.empty()) {
    return tl::unexpected(
        CommandError{fmt::format("no tool is named {}; the tools are {}", fmt::join(unknown, ", "),
                                 fmt::join(known, ", ")),
                     {}});
  }
  base::Json list = base::Json::array();
  for (ToolSpec& definition : core) list.push_back(std::move(definition));
  for (ToolSpec& definition : optional) {
    // The name must be read before the move below takes the definition's content. Walking the
    // definitions rather than the enabled names keeps their order and lists a tool once even if it
    // was enabled twice.
    if (std::ranges::find(enable, tool_name_of(definition)) == enable.end()) continue;
    list.push_back(std::move(definition));
  }
  out << base::dumpPretty(list, 2) << '\n';
  return {};
}

}  // namespace kavrik::cli
