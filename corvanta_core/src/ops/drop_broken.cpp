// Taking out what an operation broke (used by remove and restore), instead
// of refusing the operation.

#include <algorithm>
#include <utility>

#include "corvanta_core/formula/upkeep.h"
#include "corvanta_core/ops/archive.h"
#include "corvanta_core/ops/consistency.h"
#include "corvanta_core/ops/record_tables.h"
#include "corvanta_core/ops/summary_data.h"

namespace corvanta {
namespace {

using NamePairs = std::vector<std::pair<std::string, std::string>>;

// Copies the names out, because the pointers in parts lead into the model and the callers go on to
// change it: erasing a rule or archiving a field could leave such a pointer dangling.
template <typename Part>
NamePairs partNamesOf(const std::vector<std::pair<const Entity*, const Part*>>& parts) {
  NamePairs names;
  for (const auto& [entity, part] : parts) names.emplace_back(entity->name, part->name);
  return names;
}

// Archives broken formula fields until none is left: archiving one may
// break another formula that read it.
void archiveBrokenFormulas(OpContext& ctx, std::vector<std::string>& labels) {
  // The loop ends only when brokenFormulas reports nothing, so a round has to take out at least
  // one reported field. A field that is reported but stays in place would be reported again on the
  // next round.
  for (NamePairs broken = partNamesOf(brokenFormulas(ctx.model)); !broken.empty();
       broken = partNamesOf(brokenFormulas(ctx.model))) {
    for (const auto& [entityName, fieldName] : broken) {
      Entity* entity = ctx.model.entity(entityName);
      // The names were collected before this round changed anything, so each is looked up afresh;
      // one that is gone by now is skipped and gets no label.
      if (entity == nullptr || entity->field(fieldName) == nullptr) continue;
      archiveField(ctx, *entity, fieldName);
      labels.push_back(entityName + "." + fieldName);
      // The field just archived may be the one the entity's title names.
      repairTitle(*entity);
    }
  }
}

// Only the condition goes; the transition itself stays. The lookups are not tested for null, which
// relies on the names coming from this same model and on the loop removing no entity or
// transition.
void clearBrokenGuards(AppModel& model, std::vector<std::string>& labels) {
  for (const auto& [entityName, name] : partNamesOf(brokenGuards(model))) {
    Transition* transition = model.entity(entityName)->states->transition(name);
    // The label has to be built before whenText is reset, or its brackets would be empty.
    labels.push_back("the condition on " + entityName + "." + name + " (" +
                     transition->whenText.value_or("") + ")");
    transition->when = nullptr;
    transition->whenText.reset();
  }
}

void removeBrokenRules(AppModel& model, std::vector<std::string>& labels) {
  for (const auto& [entityName, ruleName] : partNamesOf(brokenRules(model))) {
    Entity& entity = *model.entity(entityName);
    // A named copy: lambdas may not capture structured bindings on every compiler.
    const std::string& name = ruleName;
    // Each erase shifts the rules after it, so the rule is searched by name again on every turn
    // instead of keeping positions.
    const auto rule = std::find_if(entity.rules.begin(), entity.rules.end(),
                                   [&](const Rule& each) { return each.name == name; });
    labels.push_back("rule " + entityName + "." + name + " (" + rule->checkText + ")");
    entity.rules.erase(rule);
  }
}

bool summaryWorks(const AppModel& model, const Summary& summary) {
  const Entity* entity = model.entityById(summary.entity);
  if (entity == nullptr) return false;
  // On a copy, so that a summary that stays is not changed by the check.
  Summary copy = Summary::fromJson(summary.toJson());
  // Compiling is the test itself: only a FormulaError counts as broken, and another kind of
  // exception passes on to the caller.
  try {
    compileSummary(model, *entity, copy);
    return true;
  } catch (const FormulaError&) {
    return false;
  }
}

}  // namespace

// Formulas go first, since whatever reads an archived formula field breaks with it; checking
// guards, rules, views or summaries earlier would miss those.
void dropBrokenFormulas(OpContext& ctx, std::vector<std::string>& labels) {
  archiveBrokenFormulas(ctx, labels);
  clearBrokenGuards(ctx.model, labels);
  removeBrokenRules(ctx.model, labels);
  pruneViews(ctx.model, labels);
  pruneSummaries(ctx.model, labels);
  pruneAutomations(ctx.model, labels);
}

void pruneViews(AppModel& model, std::vector<std::string>& labels) {
  for (Entity& entity : model.entities) {
    // The predicate also writes the label, which works because erase_if calls it exactly once for
    // each view. A view without a filter stays.
    std::erase_if(entity.views, [&](const SavedView& view) {
      if (view.filter.is_null() || conditionCompiles(model, entity, view.filter)) return false;
      labels.push_back("view " + entity.name + "." + view.name + " (" +
                       view.filterText.value_or("") + ")");
      return true;
    });
  }
  refreshViews(model);
}

void pruneSummaries(AppModel& model, std::vector<std::string>& labels) {
  std::erase_if(model.summaries, [&](const Summary& summary) {
    if (summaryWorks(model, summary)) return false;
    const bool hasExpr = !summary.expr.is_null();
    // With fn text sum and expression text price * qty, a summary named total reads "summary total
    // (sum(price * qty))"; without an expression it reads "summary total (sum)".
    labels.push_back("summary " + summary.name + " (" + summary.fn.str() +
                     (hasExpr ? "(" + summary.exprText.value_or("") + ")" : "") + ")");
    return true;
  });
}

}  // namespace corvanta
