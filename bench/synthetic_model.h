#pragma once
// Fields of generated models for the benchmarks: the mix of types, labels,
// notes and formulas that a real model has.

#include <string>
#include <vector>

#include "base/json.h"
#include "corvanta_core/model.h"

namespace bench {

// Field `f` of entity `e` in a model of 200 entities; links point at the next entity.
inline corvanta::Field syntheticField(corvanta::AppModel& model, int e, int f) {
  corvanta::Field field(model.newId("f"), "field_" + std::to_string(f), "text");
  switch (f % 5) {
    case 1:
      field.type = "money";
      field.required = true;
      break;
    case 2:
      field.type = "choice";
      field.options = std::vector<std::string>{"low", "medium", "high"};
      break;
    case 3:
      field.type = "ref";
      field.target = "entity_" + std::to_string((e + 1) % 200);
      break;
    case 4:
      field.type = "formula";
      field.formula = base::Json{
          {"k", "op"},
          {"o", "*"},
          {"a", base::Json::array({base::Json{{"k", "num"}, {"v", 2}},
                                   base::Json{{"k", "path"}, {"s", {"f1"}}}})}};
      field.formulaText = "2 * field_1";
      field.result = "money";
      break;
    default:
      field.label = "Field " + std::to_string(f);
  }
  if (f % 7 == 0) field.note = "what field " + std::to_string(f) + " holds\nand why";
  return field;
}

}  // namespace bench
