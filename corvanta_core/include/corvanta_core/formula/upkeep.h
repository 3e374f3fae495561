#pragma once
// Looking into stored formula trees: rendering them back to text, the fields
// and reverse links they read, and finding a field's owner by id.
//
// Threading: pure functions over a model the caller does not change meanwhile.

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "corvanta_core/model.h"

namespace corvanta {

// Formula text of a resolved tree whose paths start at `entity`, with the
// fewest parentheses that parse back to the same tree. A path step whose id
// exists nowhere renders the whole path as "?". Throws FormulaError for a tree
// nested too deeply.
std::string renderFormula(const AppModel& model, const Entity& entity, const base::Json& tree);

// Names of the entity's fields that the tree reads through the first step of
// its paths (reverse links excluded), first-seen order, each once.
std::vector<std::string> fieldsRead(const Entity& entity, const base::Json& tree);

// Ids of the link fields of other entities through which the tree reads
// records pointing at `entity`, directly or through the entity's own formula
// fields (each walked once, so formulas reading each other do not loop).
std::set<std::string> reverseLinksRead(const Entity& entity, const base::Json& tree);

// The first entity in model order with a field of that id, and the field.
std::optional<std::pair<const Entity*, const Field*>> ownerOfField(const AppModel& model,
                                                                   std::string_view fieldId);

}  // namespace corvanta

namespace corvanta {

// After a model change: compiles every formula field, transition guard and
// rule check again, stores each formula field's result type and renders every
// text form anew from its tree. Throws FormulaError naming the first part that
// no longer compiles; what it renewed before stays in `model` (a working copy
// the caller then drops).
void refreshFormulas(AppModel& model);

// The parts that no longer compile, in model order.
std::vector<std::pair<const Entity*, const Field*>> brokenFormulas(const AppModel& model);
std::vector<std::pair<const Entity*, const Transition*>> brokenGuards(const AppModel& model);
std::vector<std::pair<const Entity*, const Rule*>> brokenRules(const AppModel& model);

// Whether a formula field / a condition compiles; only FormulaError is caught.
bool formulaCompiles(const AppModel& model, const Entity& entity, const Field& field);
bool conditionCompiles(const AppModel& model, const Entity& entity, const base::Json& tree);

// The SELECT columns of the entity's formula fields: (<sql>) AS "<name>".
std::vector<std::string> formulaSelects(const AppModel& model, const Entity& entity);

}  // namespace corvanta
