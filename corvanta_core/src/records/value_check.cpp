/*
 * Gathers the faults of a whole record instead of stopping at the first. Each settle call adds to
 * shared lists, refusal turns them into a single error, and raise throws it. The lists persist
 * between calls, so clear must run before the next record or the earlier faults would be reported
 * again.
 */
#include "records/value_check.h"

#include "corvanta_core/csv/csv_error.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/ops/state_ops.h"
#include "corvanta_core/records/values.h"
#include "outline/text_helpers.h"
#include "records/group_labels.h"

namespace corvanta::detail {

using base::Json;

Json firstState(const Entity& entity) {
  if (!entity.states || entity.states->order.empty()) return nullptr;
  return entity.states->order.front();
}

std::string notUniqueText(std::string_view column) { return titleCase(column) + " must be unique"; }

std::optional<Json> ValueCheck::settle(const Field& field, Json value, bool isNew,
                                       AutoNumbers* numbers) {
  if (field.type == FieldType::AutoNumber) {
    if (numbers == nullptr) return std::nullopt;
    if (isNew && value.is_null()) value = numbers->next(field);
    // An auto number is never cleared.
    if (value.is_null()) return std::nullopt;
  } else if (field.type == FieldType::Status) {
    // The default is applied before the flow test and the required test, so a new record with a
    // required status is not reported as missing when the flow has a first state.
    if (isNew && value.is_null()) value = firstState(_entity);
    // Without a flow any text is a state.
    if (!value.is_null() && _entity.states && !isFlowState(*_entity.states, textForm(value))) {
      _problems.push_back(fieldLabel(field) + ": \"" + textForm(value) + "\" is not a state");
      return std::nullopt;
    }
  } else {
    try {
      value = coerce(field, std::move(value), _zone);
    } catch (const FormatRefusal& refusal) {
      _problems.push_back(fieldLabel(field) + ": " + refusal.reason());
      _refused.push_back(field.name);
      return std::nullopt;
    }
  }
  // A missing required value is noted but null is still answered, so the caller must consult
  // refusal before keeping the write. The list holds pointers, so the fields must live until then.
  if (value.is_null() && field.required) _missing.push_back(&field);
  return value;
}

std::optional<RecordError> ValueCheck::refusal() const {
  // Problems outrank missing fields: with both present, the error does not mention the missing
  // ones.
  if (!_problems.empty()) return RecordError(join(_problems, ". "), _refused);
  if (_missing.empty()) return std::nullopt;
  std::vector<std::string> labels, names;
  for (const Field* field : _missing) {
    labels.push_back(fieldLabel(*field));
    names.push_back(field->name);
  }
  return RecordError("Required: " + join(labels, ", "), std::move(names));
}

void ValueCheck::raise() const {
  if (std::optional<RecordError> refused = refusal()) throw *refused;
}

void ValueCheck::clear() {
  _problems.clear();
  _refused.clear();
  _missing.clear();
}

}  // namespace corvanta::detail
