/*
 * Decides which tools a face offers and builds their definitions. The face holds an ordered list
 * of names beside an enabled and a disabled set; new_tool_face fills it, and disable_tool and
 * note_tool_used change it. base_tool_names, tool_definitions_for_turn and
 * mcp_call_definition_if_missing may also append names, which collect_tool_definitions then sees.
 * Each of these builders leaves out disabled names.
 */
#include "kavrik_tools/tool_base/tool_face.h"

#include <algorithm>
#include <utility>

#include <base/text.h>

#include "kavrik_tools/safety/tool_name.h"
#include "kavrik_tools/tool_base/tool_table.h"

namespace kavrik {
namespace {

// The sets below are read off the rows of the tool table.
const std::vector<std::string_view>& base_face_names() {
  static const std::vector<std::string_view> names =
      tool_names_where([](const ToolRow& row) { return row.base_face; });
  return names;
}

// By their place in a question turn's set.
const std::vector<std::string_view>& question_face_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<const ToolRow*> rows;
    for (const ToolRow& row : tool_table()) {
      // A place of zero keeps a row out of the set. Places 3, 0 and 1 give two tools, the one at 1
      // first. std::sort does not keep the order of equal places, so places should be distinct.
      if (row.question_place > 0) rows.push_back(&row);
    }
    std::sort(rows.begin(), rows.end(), [](const ToolRow* a, const ToolRow* b) {
      return a->question_place < b->question_place;
    });
    std::vector<std::string_view> words;
    for (const ToolRow* row : rows) words.push_back(tool_name_word(row->name));
    return words;
  }();
  return names;
}

bool dropped_offline(std::string_view name) {
  const ToolRow* row = find_tool_row(name);
  return row != nullptr && row->dropped_offline;
}

// Foreign names of run_bash that count as acting, beside the acting tools.
constexpr std::array<std::string_view, 3> kActingAliases = {"bash", "shell", "run_command"};

bool acting_alias(std::string_view name) {
  return std::find(kActingAliases.begin(), kActingAliases.end(), name) != kActingAliases.end();
}

bool face_names_hold(const ToolFace& face, std::string_view name) {
  return std::find(face.names.begin(), face.names.end(), name) != face.names.end();
}

bool has_builtin_definition(std::string_view name) {
  const auto& index = builtin_tool_index();
  return index.find(name) != index.end();
}

// The name must be in the index, as the result of find is used unchecked. Callers test
// has_builtin_definition first or pass names from the table, so a row with a question place must
// belong to the core or the optional group.
ToolSpec builtin_clone(std::string_view name) { return builtin_tool_index().find(name)->second; }

// The "function"/"name" text of a definition, or empty.
std::string_view spec_function_name(const ToolSpec& spec) {
  if (!spec.is_object()) return {};
  auto function = spec.find("function");
  if (function == spec.end() || !function->is_object()) return {};
  auto name = function->find("name");
  if (name == function->end() || !name->is_string()) return {};
  // The view points into the spec itself and is valid only while that spec lives unchanged.
  return name->get_ref<const std::string&>();
}

}  // namespace

std::string_view tool_category_word(ToolCategory category) {
  switch (category) {
    case ToolCategory::files:
      return "files";
    case ToolCategory::code:
      return "code";
    case ToolCategory::web:
      return "web";
    case ToolCategory::memory:
      return "memory";
    case ToolCategory::mcp:
      return "mcp";
  }
  return "files";
}

std::vector<std::string_view> tool_category_members(ToolCategory category) {
  std::vector<std::string_view> members;
  for (const ToolRow& row : tool_table()) {
    if (row.category == category) members.push_back(tool_name_word(row.name));
  }
  return members;
}

std::optional<ToolCategory> parse_tool_category(std::string_view word) {
  // Case and surrounding blanks do not matter: " Network " gives web.
  const std::string lower = base::asciiLower(base::trim(word));
  if (lower == "files" || lower == "file") return ToolCategory::files;
  if (lower == "code") return ToolCategory::code;
  if (lower == "web" || lower == "network") return ToolCategory::web;
  if (lower == "memory") return ToolCategory::memory;
  if (lower == "mcp") return ToolCategory::mcp;
  return std::nullopt;
}

ToolFace new_tool_face(const std::vector<std::string>& hide_tools, bool offline) {
  ToolFace face;
  face.names.assign(core_tool_names().begin(), core_tool_names().end());
  // Runs after the names are filled, because disable_tool erases from them. A hidden tool that is
  // not a core one is still recorded as disabled, which keeps later calls from adding it.
  for (const std::string& name : hide_tools) disable_tool(face, name);
  face.offline = offline;
  return face;
}

void disable_tool(ToolFace& face, std::string_view name) {
  face.disabled.emplace(name);
  std::erase(face.names, name);
}

// Using a tool lifts an earlier disabling and makes base_tool_names offer it whatever the
// categories are. The name is not put back into face.names here; the builders that append names do
// that.
void note_tool_used(ToolFace& face, std::string_view name) {
  face.enabled.emplace(name);
  // Searched first and erased by iterator, since erasing by string_view is not available before
  // C++23.
  if (auto it = face.disabled.find(name); it != face.disabled.end()) face.disabled.erase(it);
}

std::vector<ToolSpec> base_tool_names(ToolFace& face, const ToolCategorySet& categories) {
  ToolNameSet offered(base_face_names().begin(), base_face_names().end());
  for (ToolCategory category : kToolCategories) {
    const bool always = category == ToolCategory::files || category == ToolCategory::code;
    if (!always && !categories.contains(tool_category_word(category))) continue;
    for (std::string_view member : tool_category_members(category)) offered.emplace(member);
  }
  offered.insert(face.enabled.begin(), face.enabled.end());
  // Comes after all the additions, so disabled wins over the base set, the categories and enabled.
  for (const std::string& name : face.disabled) offered.erase(name);
  for (const std::string& name : offered) {
    // New names go to the end, so the ones already listed keep their order.
    if (has_builtin_definition(name) && !face_names_hold(face, name)) face.names.push_back(name);
  }
  std::vector<ToolSpec> specs;
  // Walking face.names rather than offered gives the definitions the order of the face. Names
  // added by earlier calls but not offered now are passed over.
  for (const std::string& name : face.names) {
    if (offered.contains(name) && has_builtin_definition(name)) {
      specs.push_back(builtin_clone(name));
    }
  }
  return drop_web_and_batch_definitions(std::move(specs), face.offline);
}

std::vector<ToolSpec> tool_definitions_for_turn(ToolFace& face) {
  for (std::string_view name : question_face_names()) {
    if (!face.disabled.contains(name) && !face_names_hold(face, name)) {
      face.names.emplace_back(name);
    }
  }
  std::vector<ToolSpec> specs;
  // The definitions follow the question places, not the order of face.names, which the loop above
  // only extends.
  for (std::string_view name : question_face_names()) {
    if (!face.disabled.contains(name)) specs.push_back(builtin_clone(name));
  }
  return drop_web_and_batch_definitions(std::move(specs), face.offline);
}

std::vector<ToolSpec> collect_tool_definitions(const ToolFace& face) {
  std::vector<ToolSpec> specs;
  // No categories apply here: a listed name is given unless it is disabled, has no definition or
  // is dropped offline.
  for (const std::string& name : face.names) {
    if (!face.disabled.contains(name) && has_builtin_definition(name)) {
      specs.push_back(builtin_clone(name));
    }
  }
  return drop_web_and_batch_definitions(std::move(specs), face.offline);
}

std::vector<ToolSpec> drop_web_and_batch_definitions(std::vector<ToolSpec> specs, bool offline) {
  if (!offline) return specs;
  std::erase_if(specs,
                [](const ToolSpec& spec) { return dropped_offline(spec_function_name(spec)); });
  return specs;
}

// Returns one definition or none, for the caller to add to chosen, which is not changed here.
std::vector<ToolSpec> mcp_call_definition_if_missing(ToolFace& face,
                                                     const std::vector<ToolSpec>& chosen) {
  constexpr std::string_view kMcpCall = tool_name_word(ToolName::mcp_call);
  if (face.disabled.contains(kMcpCall)) return {};
  const bool present = std::any_of(chosen.begin(), chosen.end(), [&](const ToolSpec& spec) {
    return spec_function_name(spec) == kMcpCall;
  });
  if (present) return {};
  if (!face_names_hold(face, kMcpCall)) face.names.emplace_back(kMcpCall);
  return {builtin_clone(kMcpCall)};
}

bool tool_name_outside_action_set(std::string_view name) {
  if (acting_alias(name)) return false;
  const ToolRow* row = find_tool_row(name);
  // A name without a row counts as outside the set, so "shell" gives false through its alias and
  // an unknown name gives true.
  return row == nullptr || !row->acting;
}

std::string join_with_details(const std::vector<EgressEntry>& entries) {
  std::string text;
  for (const EgressEntry& entry : entries) {
    if (!text.empty()) text += ", ";
    text += entry.destination + " (" + entry.via + ")";
  }
  return text;
}

}  // namespace kavrik
