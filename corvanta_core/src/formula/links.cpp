/*
 * Tells which fields hold a list of records and resolves a link to its entity, failing with the
 * field's name when the target is unset or unknown.
 */
#include "links.h"

#include "corvanta_core/formula/formula_error.h"

namespace corvanta::detail {

bool isList(const Field& field) {
  return field.type == FieldType::Lines || (field.type == FieldType::Ref && field.many);
}

const Entity& linkTarget(const AppModel& model, const Field& field) {
  const Entity* target = field.target ? model.entity(*field.target) : nullptr;
  if (!target)
    throw FormulaError(field.name + " links to " + field.target.value_or("nothing") +
                       ", which is not in the model");
  return *target;
}

}  // namespace corvanta::detail
