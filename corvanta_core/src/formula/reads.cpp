#include <algorithm>

#include "corvanta_core/formula/formula_error.h"
#include "corvanta_core/formula/upkeep.h"

namespace corvanta {

namespace {

using base::Json;

// Visits every path node depth first, left to right.
template <typename Visit>
void walkPaths(const Json& node, const Visit& visit, int depth = 0) {
  if (depth > kMaxFormulaDepth) throw FormulaError(kNestedTooDeeply);
  if (!node.is_object()) return;
  const std::string kind = node.value("k", "");
  if (kind == "path") {
    visit(node.value("s", Json::array()));
    return;
  }
  if (kind != "fn" && kind != "op") return;
  auto args = node.find("a");
  if (args == node.end() || !args->is_array()) return;
  for (const Json& arg : *args) walkPaths(arg, visit, depth + 1);
}

std::string firstStep(const Json& segments) {
  if (!segments.is_array() || segments.empty() || !segments[0].is_string()) return "";
  return segments[0].get<std::string>();
}

}  // namespace

std::vector<std::string> fieldsRead(const Entity& entity, const Json& tree) {
  std::vector<std::string> names;
  walkPaths(tree, [&](const Json& segments) {
    std::string step = firstStep(segments);
    if (step.empty() || step.starts_with("~")) return;
    const Field* field = entity.fieldById(step);
    if (field && std::find(names.begin(), names.end(), field->name) == names.end())
      names.push_back(field->name);
  });
  return names;
}

std::set<std::string> reverseLinksRead(const Entity& entity, const Json& tree) {
  std::set<std::string> ids;
  std::set<std::string> visited;
  std::vector<const Json*> pending = {&tree};
  while (!pending.empty()) {
    const Json* next = pending.back();
    pending.pop_back();
    walkPaths(*next, [&](const Json& segments) {
      std::string step = firstStep(segments);
      if (step.starts_with("~")) {
        ids.insert(step.substr(1));
        return;
      }
      const Field* field = entity.fieldById(step);
      if (!field || field->type != "formula" || field->formula.is_null()) return;
      if (!visited.insert(field->id).second) return;
      pending.push_back(&field->formula);
    });
  }
  return ids;
}

std::optional<std::pair<const Entity*, const Field*>> ownerOfField(const AppModel& model,
                                                                  std::string_view fieldId) {
  for (const Entity& entity : model.entities) {
    if (const Field* field = entity.fieldById(fieldId)) return std::make_pair(&entity, field);
  }
  return std::nullopt;
}

}  // namespace corvanta
