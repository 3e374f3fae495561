// Renewing list layouts, saved views and summaries after an operation.

#include <algorithm>

#include "corvanta_core/formula/compile.h"
#include "corvanta_core/formula/upkeep.h"
#include "corvanta_core/ops/consistency.h"
#include "corvanta_core/ops/list_fields.h"
#include "corvanta_core/ops/summary_data.h"
#include "corvanta_core/outline/line_writers.h"

namespace corvanta {
namespace {

// Drops the columns, sort and grouping whose fields are gone or can no
// longer serve; nothing is noted.
void pruneSpec(const Entity& entity, ListSpec& spec) {
  // A field can still exist and yet be dropped here, when a change of its type means it can no
  // longer be listed.
  std::erase_if(spec.columns, [&](const std::string& id) {
    const Field* field = entity.fieldById(id);
    return field == nullptr || !listable(*field);
  });
  if (spec.sort) {
    const Field* field = entity.fieldById(*spec.sort);
    if (field == nullptr || !listable(*field)) {
      spec.sort.reset();
      // The direction belongs to the sort; left set, it would carry over to a sort chosen later.
      spec.descending = false;
    }
  }
  if (spec.groupBy) {
    const Field* field = entity.fieldById(*spec.groupBy);
    if (field == nullptr || !groupable(*field)) spec.groupBy.reset();
  }
}

// Unlike columns and sorting, a broken filter is not dropped but stops the operation, since
// without it the view would show other records. The text is replaced after the filter has
// compiled, so the error can quote the old one.
void refreshViewFilter(const AppModel& model, const Entity& entity, SavedView& view) {
  if (view.filter.is_null()) return;
  try {
    compileCondition(model, entity, view.filter);
    view.filterText = renderFormula(model, entity, view.filter);
  } catch (const FormulaError& e) {
    throw FormulaError("view " + entity.name + "." + view.name + " (" +
                       view.filterText.value_or("") + ") would no longer work: " + e.what());
  }
}

}  // namespace

void refreshViews(AppModel& model) {
  for (Entity& entity : model.entities) {
    if (entity.list) {
      pruneSpec(entity, *entity.list);
      // A layout emptied by the pruning is removed, but one with a note stays, as the note would
      // be lost with it.
      if (entity.list->isEmpty() && !entity.list->note) entity.list.reset();
    }
    for (SavedView& view : entity.views) {
      pruneSpec(entity, view.spec);
      // A board needs the entity's states; without them the view survives as a list.
      if (view.kind == ViewKind::Board && !entity.states) view.kind = ViewKind::List;
      refreshViewFilter(model, entity, view);
    }
  }
}

void refreshSummaries(AppModel& model) {
  for (Summary& summary : model.summaries) {
    // Taken outside the try block so the handler can quote it.
    const std::string measure = measureText(summary);
    try {
      const Entity* entity = model.entityById(summary.entity);
      // Thrown inside the try so that a missing entity gets the same "summary ... would no longer
      // work" wording as a measure that fails to compile.
      if (entity == nullptr) throw FormulaError("its entity is gone");
      compileSummary(model, *entity, summary);
    } catch (const FormulaError& e) {
      throw FormulaError("summary " + summary.name + " (" + measure +
                         ") would no longer work: " + e.what());
    }
  }
}

}  // namespace corvanta
