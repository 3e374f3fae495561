/*
 * Decides by field type whether a list can group by a field, refusing references to many, and lets
 * canBeTitle decide what is listable.
 */
#include "corvanta_core/ops/list_fields.h"

#include "corvanta_core/ops/record_tables.h"

namespace corvanta {

bool groupable(const Field& field) {
  switch (field.type) {
    case FieldType::Choice:
    case FieldType::Status:
    case FieldType::Boolean:
      return true;
    case FieldType::Ref:
      return !field.many;
    default:
      return false;
  }
}

bool listable(const Field& field) { return canBeTitle(field); }

}  // namespace corvanta
