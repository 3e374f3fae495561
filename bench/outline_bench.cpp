// Cost of writing a large model as outline text and reading it back, in both
// layouts: the outline page re-reads the editor's text after every change and
// the agent gets the compact text with every message.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "corvanta_core/model.h"
#include "corvanta_core/outline/parsed_outline.h"
#include "corvanta_core/outline/render.h"
#include "synthetic_model.h"

namespace {

using corvanta::AppModel;
using corvanta::AutomationStep;
using corvanta::Entity;
using corvanta::Field;

void addLogic(AppModel& model, Entity& entity) {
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

AppModel benchModel() {
  AppModel model("bench");
  model.note = "a generated model\nfor timing";
  for (int e = 0; e < 200; ++e) {
    Entity entity(model.newId("e"), "entity_" + std::to_string(e),
                  e % 4 == 0 ? "document" : "master", "field_0");
    entity.note = "entity number " + std::to_string(e);
    for (int f = 0; f < 15; ++f) entity.fields.push_back(bench::syntheticField(model, e, f));
    addLogic(model, entity);
    model.entities.push_back(std::move(entity));
  }
  return model;
}

void lineCount(benchmark::State& state, const std::string& text) {
  state.counters["lines"] = static_cast<double>(std::count(text.begin(), text.end(), '\n') + 1);
}

void BM_OutlineWrite(benchmark::State& state) {
  const AppModel model = benchModel();
  const auto layout =
      state.range(0) ? corvanta::OutlineLayout::Expanded : corvanta::OutlineLayout::Compact;
  for (auto _ : state) benchmark::DoNotOptimize(corvanta::outline(model, layout));
  lineCount(state, corvanta::outline(model, layout));
}
BENCHMARK(BM_OutlineWrite)->ArgName("expanded")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_OutlineParse(benchmark::State& state) {
  const auto layout =
      state.range(0) ? corvanta::OutlineLayout::Expanded : corvanta::OutlineLayout::Compact;
  const std::string text = corvanta::outline(benchModel(), layout);
  for (auto _ : state) benchmark::DoNotOptimize(corvanta::parseOutline(text));
  lineCount(state, text);
}
BENCHMARK(BM_OutlineParse)->ArgName("expanded")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
