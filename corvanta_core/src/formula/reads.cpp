/*
 * Finds what a formula tree depends on by visiting its path nodes and looking at the first segment
 * of each. A segment starting with "~" is a reverse link; other segments are looked up as field
 * ids of the entity. Direct field reads stay within one tree, while reverse links are also
 * followed through other formula fields.
 */
#include <algorithm>

#include "corvanta_core/formula/formula_error.h"
#include "corvanta_core/formula/tree.h"
#include "corvanta_core/formula/upkeep.h"

namespace corvanta {

namespace {

using base::Json;

// Visits every path node depth first, left to right.
template <typename Visit>
void walkPaths(const Json& node, const Visit& visit, int depth = 0) {
  // Counted apart from the parser, whose loops build deep left-leaning trees from long chains
  // without counting them.
  if (depth > kMaxFormulaDepth) throw FormulaError(kNestedTooDeeply);
  const FormulaNode view(node);
  if (view.is(NodeKind::Path)) {
    visit(view);
    return;
  }
  if (!view.is(NodeKind::Fn) && !view.is(NodeKind::Op)) return;
  for (const Json& arg : view.args()) walkPaths(arg, visit, depth + 1);
}

}  // namespace

std::vector<std::string> fieldsRead(const Entity& entity, const Json& tree) {
  std::vector<std::string> names;
  walkPaths(tree, [&](const FormulaNode& path) {
    std::string step = path.firstSegment();
    if (step.empty() || step.starts_with("~")) return;
    const Field* field = entity.fieldById(step);
    // Keeps each name once, in the order first read.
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
    walkPaths(*next, [&](const FormulaNode& path) {
      std::string step = path.firstSegment();
      if (step.starts_with("~")) {
        ids.insert(step.substr(1));
        return;
      }
      const Field* field = entity.fieldById(step);
      if (!field || field->type != FieldType::Formula || field->formula.is_null()) return;
      // Marking a field before queueing its formula ends the search even when formulas refer to
      // each other in a circle.
      if (!visited.insert(field->id).second) return;
      pending.push_back(&field->formula);
    });
  }
  return ids;
}

std::optional<std::pair<const Entity*, const Field*>> ownerOfField(const AppModel& model,
                                                                   std::string_view fieldId) {
  // The first match wins, and the pointers refer into the model, so they last only while its
  // entities and fields stay in place.
  for (const Entity& entity : model.entities) {
    if (const Field* field = entity.fieldById(fieldId)) return std::make_pair(&entity, field);
  }
  return std::nullopt;
}

}  // namespace corvanta
