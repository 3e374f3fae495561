// AUTOMATION_TICK: a schedule fired; start the automation's workflow for
// every record of the entity that meets its condition.

#include <optional>
#include <string>
#include <utility>

#include "corvanta_core/records/records.h"
#include "executors/corv_executor.h"
#include "executors/executor_set.h"

namespace corvanta::detail {
namespace {

using base::Json;

// Derives from NodeExecutor directly, since a tick has no triggering record or actor as
// CorvExecutor::execute() would look for. It therefore checks for an import and finds the entity
// itself.
class TickExecutor final : public stenza::NodeExecutor {
 public:
  TickExecutor(CorvantaApp& app, RunStarterSource starter)
      : _app(app), _starter(std::move(starter)) {}
  std::string nodeType() const override { return "AUTOMATION_TICK"; }

  stenza::NodeExecutorResult execute(const stenza::ExecutorContext& context) override {
    // The records an import holds are read once it has ended.
    if (auto later = whileImporting(_app)) return std::move(*later);
    auto found = automationEntity(_app, context);
    if (auto* gone = std::get_if<stenza::FailedResult>(&found)) return std::move(*gone);
    // The name is copied out, so the rest of the visit does not depend on a pointer into the
    // model.
    const std::string entity = std::get<const Entity*>(found)->name;
    std::vector<std::int64_t> ids;
    stenza::NodeExecutorResult refused = refusalsAsFailures([&]() -> stenza::NodeExecutorResult {
      ids = _records.idsWhere(entity, configAst(context, "when"));
      return stenza::CompletedResult{};
    });
    if (std::holds_alternative<stenza::FailedResult>(refused)) return refused;
    // Without a planned time the id of this run takes its place, which keeps the start keys of
    // different ticks apart.
    const std::string planned = context.configText("scheduledFor").value_or(context.instanceId);
    const std::string workflow = rawText(context, "workflow").value_or("");
    for (std::int64_t id : ids) {
      const std::string record = std::to_string(id);
      Json inputs = Json::object();
      inputs["record"] = id;
      inputs["entity"] = entity;
      inputs["event"] = "schedule";
      // The last argument is made of workflow, planned time and record id. Each record thus gets
      // its own key, and the same tick run again asks for its starts under the same keys.
      _starter()(workflow, inputs, entity + "/" + record,
                 "tick-" + workflow + "-" + planned + "-" + record);
    }
    return stenza::CompletedResult{Json{{"started", ids.size()}}};
  }

 private:
  CorvantaApp& _app;
  // Must stay below `_app`: members are initialized in the order they are declared, and this one
  // is built from it.
  Records _records{_app};
  RunStarterSource _starter;
};

}  // namespace

stenza::NodeExecutorPtr makeTickExecutor(CorvantaApp& app, RunStarterSource starter) {
  return std::make_shared<TickExecutor>(app, std::move(starter));
}

}  // namespace corvanta::detail
