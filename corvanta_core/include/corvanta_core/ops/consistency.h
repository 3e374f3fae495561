#pragma once
// Keeping the model whole after an operation. List layouts, saved views,
// summaries and automations refer to fields, states and entities by id or
// name and hold formulas compiled against them; when an operation renames,
// retypes or removes what they use, they may no longer fit.
//
// Two families of functions:
// - refresh*: the engine runs refreshFormulas, refreshViews,
//   refreshSummaries and refreshAutomations on the working copy after every
//   operation. They renew every stored formula text from its tree (so texts
//   always show current names), silently drop list and view parts that can no
//   longer be shown, and throw FormulaError "... would no longer work: ..."
//   for everything else that broke; the engine then refuses the operation as
//   breaks_formula and keeps nothing.
// - dropBrokenFormulas and prune*: remove and restore run them after their
//   own change. They take out what broke instead of refusing, and append a
//   label for each part that went.
//
// Threading: the caller's thread; they change only the given model (and, in
// dropBrokenFormulas, archive formula fields through the context).

#include <string>
#include <vector>

#include "corvanta_core/formula/formula_error.h"
#include "corvanta_core/model.h"
#include "corvanta_core/ops/op_context.h"

namespace corvanta {

// Prunes list layouts and view specs, turns boards without states into
// lists and renews view filter texts. Throws FormulaError for a filter that
// no longer compiles.
void refreshViews(AppModel& model);

// Runs compileSummary on every summary. Throws FormulaError naming the first
// summary that no longer works (its entity gone included).
void refreshSummaries(AppModel& model);

// Checks every automation's trigger state, formulas, asked fields, create
// targets and set fields, renewing the formula texts. Throws FormulaError
// naming the first automation that no longer works.
void refreshAutomations(AppModel& model);

// Archives formula fields that no longer compile (repeatedly, as one can
// break another; an entity that loses its title gets a new one, else
// last_field is thrown), clears broken transition conditions, removes broken
// rules, then prunes views, summaries and automations. Labels of what went
// are appended to `labels`.
void dropBrokenFormulas(OpContext& ctx, std::vector<std::string>& labels);

// Remove views whose filter no longer compiles, then refreshViews.
void pruneViews(AppModel& model, std::vector<std::string>& labels);
// Remove summaries whose entity is gone or that compileSummary refuses.
void pruneSummaries(AppModel& model, std::vector<std::string>& labels);
// Remove automations and steps that no longer work, and asked fields that
// are gone.
void pruneAutomations(AppModel& model, std::vector<std::string>& labels);

}  // namespace corvanta
