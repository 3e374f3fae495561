#pragma once
// A large generated model for the outline benchmarks: entities with fifteen
// fields of mixed types, a status flow with transitions, rules, a list, views
// and automations each.

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "corvanta_core/model.h"
#include "synthetic_model.h"

namespace bench {

using corvanta::AppModel;
using corvanta::AutomationStep;
using corvanta::Entity;
using corvanta::Field;

// The generated formulas read "2 * field_1": their trees name this
// entity's field_1 by its id, so that every one of them compiles; the links
// point at the next entity of this model.
inline void pointInside(Entity& entity, const std::string& next) {
  const std::string& amount = entity.fields[1].id;
  for (Field& field : entity.fields) {
    if (field.type == corvanta::FieldType::Ref) field.target = next;
    if (field.type != corvanta::FieldType::Formula) continue;
    field.formula =
        corvanta::formula::op("*", base::Json::array({corvanta::formula::num(std::int64_t{2}),
                                                      corvanta::formula::path({amount})}));
  }
}

inline void addLogic(AppModel& model, Entity& entity) {
  Field status(model.newId("f"), "status", "status");
  entity.fields.push_back(status);
  corvanta::StatusFlow flow;
  flow.order = {"new", "open", "done"};
  flow.side = {"lost"};
  for (const char* name : {"open_it", "close_it"}) {
    corvanta::Transition transition(name, "*", "done");
    transition.whenText = "field_1 > 0";
    transition.require = {"field_0"};
    flow.transitions.push_back(transition);
  }
  entity.states = flow;
  for (const char* name : {"positive", "named"}) {
    entity.rules.push_back(corvanta::Rule{name, base::Json::object(), "field_1 >= 0",
                                          "the amount must not be \"negative\"", "a rule note"});
  }
  entity.list =
      corvanta::ListSpec({entity.fields[0].id, entity.fields[1].id}, entity.fields[1].id, true);
  for (const char* name : {"open_ones", "board"}) {
    corvanta::SavedView view(name, "list", corvanta::ListSpec({entity.fields[0].id}));
    view.filterText = "status != 'done'";
    entity.views.push_back(view);
  }
  for (const char* name : {"nudge", "weekly"}) {
    corvanta::Automation automation(model.newId("a"), name, "created");
    automation.whenText = "field_1 > 100";
    AutomationStep notify("notify");
    notify.message = {base::Json("New record "), base::Json{{"text", "field_0"}}};
    notify.toText = "field_0";
    AutomationStep wait("wait");
    wait.minutes = 1440;
    automation.steps = {notify, wait};
    entity.automations.push_back(automation);
  }
}

inline AppModel outlineModel(int entities = 200) {
  AppModel model("bench");
  model.note = "a generated model\nfor timing";
  for (int e = 0; e < entities; ++e) {
    Entity entity(model.newId("e"), "entity_" + std::to_string(e),
                  e % 4 == 0 ? "document" : "master", "field_0");
    entity.note = "entity number " + std::to_string(e);
    for (int f = 0; f < 15; ++f) entity.fields.push_back(bench::syntheticField(model, e, f));
    pointInside(entity, "entity_" + std::to_string((e + 1) % entities));
    addLogic(model, entity);
    model.entities.push_back(std::move(entity));
  }
  return model;
}

// The outline benchmarks' floor: the text split into lines, each line a
// view kept from the optimizer. Returns the number of lines.
inline std::size_t outlineLines(std::string_view text) {
  std::size_t count = 0;
  std::size_t start = 0;
  for (std::size_t cut; (cut = text.find('\n', start)) != std::string_view::npos; start = cut + 1) {
    benchmark::DoNotOptimize(text.substr(start, cut - start));
    ++count;
  }
  benchmark::DoNotOptimize(text.substr(start));
  return count + 1;
}

}  // namespace bench
