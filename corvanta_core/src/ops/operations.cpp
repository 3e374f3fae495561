#include "corvanta_core/ops/operations.h"

#include "corvanta_core/ops/automation_ops.h"
#include "corvanta_core/ops/entity_ops.h"
#include "corvanta_core/ops/field_ops.h"
#include "corvanta_core/ops/formula_ops.h"
#include "corvanta_core/ops/part_ops.h"
#include "corvanta_core/ops/restore.h"
#include "corvanta_core/ops/revert.h"
#include "corvanta_core/ops/rule_ops.h"
#include "corvanta_core/ops/state_ops.h"
#include "corvanta_core/ops/step_ops.h"
#include "corvanta_core/ops/summary_ops.h"
#include "corvanta_core/ops/tune.h"
#include "corvanta_core/ops/view_ops.h"

namespace corvanta {
namespace {

constexpr std::array<Operation, 20> kOperations = {{
    {"set_entity", &setEntity},
    {"set_field", &setField},
    {"set_ref", &setRef},
    {"set_lines", &setLines},
    {"tune", &tune},
    {"set_note", &setNote},
    {"rename", &rename},
    {"remove", &remove},
    {"show", &show},
    {"set_states", &setStates},
    {"set_transition", &setTransition},
    {"set_formula", &setFormula},
    {"set_rule", &setRule},
    {"set_list", &setList},
    {"set_view", &setView},
    {"set_summary", &setSummary},
    {"set_automation", &setAutomation},
    {"set_step", &setStep},
    {"revert", &revert},
    {"restore", &restore},
}};

}  // namespace

const std::array<Operation, 20>& operations() { return kOperations; }

const Operation* findOperation(std::string_view name) {
  for (const Operation& operation : kOperations) {
    if (operation.name == name) return &operation;
  }
  return nullptr;
}

std::string operationNames() {
  std::string names;
  for (const Operation& operation : kOperations) {
    if (!names.empty()) names += ", ";
    names += operation.name;
  }
  return names;
}

}  // namespace corvanta
