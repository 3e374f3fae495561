#pragma once
// Fields of generated models for the benchmarks: the mix of types, labels,
// notes and formulas that a real model has.

#include <string>
#include <vector>

#include "base/json.h"
#include "corvanta_core/formula/syntax.h"
#include "corvanta_core/model.h"

namespace bench {

// Field `f` of entity `e` in a model of 200 entities; links point at the next entity.
inline corvanta::Field syntheticField(corvanta::AppModel& model, int e, int f) {
  corvanta::Field field(model.newId("f"), "field_" + std::to_string(f), "text");
  switch (f % 5) {
    case 1:
      field.type = corvanta::FieldType::Money;
      field.required = true;
      break;
    case 2:
      field.type = corvanta::FieldType::Choice;
      field.options = std::vector<std::string>{"low", "medium", "high"};
      break;
    case 3:
      field.type = corvanta::FieldType::Ref;
      field.target = "entity_" + std::to_string((e + 1) % 200);
      break;
    case 4:
      field.type = corvanta::FieldType::Formula;
      field.formula =
          corvanta::formula::op("*", base::Json::array({corvanta::formula::num(std::int64_t{2}),
                                                        corvanta::formula::path({"f1"})}));
      field.formulaText = "2 * field_1";
      field.result = corvanta::FieldType::Money;
      break;
    default:
      field.label = "Field " + std::to_string(f);
  }
  if (f % 7 == 0) field.note = "what field " + std::to_string(f) + " holds\nand why";
  return field;
}

}  // namespace bench
