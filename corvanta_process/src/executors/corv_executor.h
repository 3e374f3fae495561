#pragma once
// The shared part of the record node executors: finding the entity, the
// record and the actor a visit works on, turning refusals into failures,
// and what several executors compute (values, address, message).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/json.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/model.h"
#include "corvanta_core/records/records.h"
#include "corvanta_process/executors.h"
#include "plain_text.h"
#include "stenza/executor_context.h"
#include "stenza/node_executor.h"

namespace corvanta::detail {

// What one visit works on. The entity is a copy, so that a model reloaded
// during the visit leaves it intact.
struct StepTarget {
  Entity entity;
  std::int64_t record = 0;
  std::string actor;
  // Record access as the actor, writing the events of the visit's place
  // in its chain; lives as long as the visit.
  Records& access;
};

class CorvExecutor : public stenza::NodeExecutor {
 public:
  explicit CorvExecutor(CorvantaApp& app) : _app(app) {}

  // Reloads the model, finds entity, record and actor, and calls run();
  // refusals and formula errors become failures. While an import holds the
  // app's writer, or the app answers busy, the visit is deferred instead:
  // nothing counted, nothing failed, run again once the writer is free.
  stenza::NodeExecutorResult execute(const stenza::ExecutorContext& context) final;

 protected:
  virtual stenza::NodeExecutorResult run(const stenza::ExecutorContext& context,
                                         const StepTarget& on) = 0;

  CorvantaApp& app() { return _app; }
  // Record access as the visit's actor at its place in its chain, firing
  // on.
  static Records& records(const StepTarget& on);
  // Field name -> value of the config's "values" for the receiving entity,
  // evaluated on the triggering record, in the entries' order.
  base::Json values(const stenza::ExecutorContext& context, const StepTarget& on,
                    const Entity& receiving);
  // The e-mail address the config's "to" gives; none without "to". Throws
  // RecordError for an empty or malformed address.
  std::optional<std::string> address(const stenza::ExecutorContext& context, const StepTarget& on);
  // The config's "message" parts rendered on the record.
  std::string message(const stenza::ExecutorContext& context, const StepTarget& on);

 private:
  CorvantaApp& _app;
};

// Reloads the model and finds the entity whose id the config's "entity"
// gives; a failure when that entity is gone.
std::variant<const Entity*, stenza::FailedResult> automationEntity(
    CorvantaApp& app, const stenza::ExecutorContext& context);
// The config value as a formula tree: null when absent.
const base::Json& configAst(const stenza::ExecutorContext& context, const char* key);
// The config value when it is a text, as written; none otherwise.
std::optional<std::string> rawText(const stenza::ExecutorContext& context, const char* key);
// A failure with the kind the runtime keys on.
stenza::FailedResult failed(std::string message, stenza::FailureKind kind);
// How long a deferred visit waits at most before it is tried again: the
// automation process runs the deferred visits as soon as an import has
// ended (CorvProcess), this is the way back should that not happen.
constexpr std::chrono::seconds kNotYetAfter{60};
// A visit that cannot run yet, with the reason for the run's log.
stenza::DeferredResult notYet(std::string why);
// A deferral while an import holds the app's writer; none otherwise.
std::optional<stenza::DeferredResult> whileImporting(CorvantaApp& app);
// Runs `body` and turns a refused record or value into a denied failure,
// a formula error into an invalidConfig one, and the busy failure of the
// app's database into a deferral.
stenza::NodeExecutorResult refusalsAsFailures(
    const std::function<stenza::NodeExecutorResult()>& body);

}  // namespace corvanta::detail
