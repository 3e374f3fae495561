/*
 * Adds workflows, runs and a locked database to the automation screens' fixture. Every automation
 * in the model is registered with the fake process, again after each apply(), so new ones are
 * known too. run() refers to a workflow by the same "wf-" name that registerWorkflows() gives it,
 * which ties a made-up run to its automation.
 */
#include "support/automations_fixture.h"

#include <gtest/gtest.h>

#include "base/sqlite.h"
#include "corvanta_core/testing/app_internals.h"

namespace corvanta::testing {

using base::Json;

void AutomationsTest::SetUp() {
  // The base opens the store, whose model the registration reads.
  AutomationScreenTest::SetUp();
  registerWorkflows();
}

void AutomationsTest::apply(const std::vector<OpCall>& ops) {
  const BatchResult result = store().app().applyAll(ops);
  ASSERT_FALSE(result.failedAt) << result.results.back().text;
  store().changed();
  registerWorkflows();
}

void AutomationsTest::registerWorkflows() {
  for (const Entity& entity : store().model().entities) {
    for (const Automation& automation : entity.automations) {
      // An automation "check" with id "a1" gives a1 -> wf-check and wf-check -> cv_a1. Entries are
      // added or replaced, never removed here.
      _process.workflowIds[automation.id] = "wf-" + automation.name;
      _process.workflowNames["wf-" + automation.name] = "cv_" + automation.id;
    }
  }
}

RunSummary AutomationsTest::run(const std::string& id, const std::string& automation,
                                stenza::WorkflowStatus status,
                                std::optional<std::int64_t> invoice) {
  RunSummary out;
  out.id = id;
  out.definitionId = "wf-" + automation;
  out.status = status;
  // For invoice 1 the key is "invoice/1".
  if (invoice) out.correlationKey = "invoice/" + std::to_string(*invoice);
  out.startedAt = _clock.now() - std::chrono::hours(1);
  // Only an ended run has an end time; as it started an hour before now, it lasted one hour.
  if (status == stenza::WorkflowStatus::completed || status == stenza::WorkflowStatus::failed ||
      status == stenza::WorkflowStatus::cancelled) {
    out.completedAt = _clock.now();
  }
  return out;
}

ParkedWait AutomationsTest::parked(const std::string& node, const std::string& type,
                                   const std::string& kind) {
  return ParkedWait{node, type, kind, _clock.now(), std::nullopt};
}

std::string AutomationsTest::texts(QWidget* widget, const std::string& key) {
  QWidget* found = widget->findChild<QWidget*>(QString::fromStdString(key));
  if (found == nullptr) return "<none: " + key + ">";
  std::string out;
  for (QLabel* label : found->findChildren<QLabel*>()) {
    if (label->text().isEmpty()) continue;
    if (!out.empty()) out += " | ";
    out += label->text().toStdString();
  }
  return out;
}

void AutomationsTest::holdDatabase() {
  _other = std::make_unique<base::Database>((_temp.path() / "Shop.vemilota" / "app.db").string());
  // IMMEDIATE takes the write lock at once, without a write. The short timeout below makes the
  // app's own writes give up after about 20 ms.
  _other->exec("BEGIN IMMEDIATE");
  internals::appDatabase(store().app()).setBusyTimeout(std::chrono::milliseconds(20));
}

void AutomationsTest::releaseDatabase() {
  _other->exec("ROLLBACK");
  _other.reset();
}

}  // namespace corvanta::testing
