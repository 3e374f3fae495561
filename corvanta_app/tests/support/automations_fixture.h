#pragma once
// The automations page and the automation detail page over the shop with
// a few more automations, the test's fake process and its runs: each
// automation's workflow is registered with the fake as "wf-<name>", named
// "cv_<automation id>".

#include <QtWidgets/QLabel>

#include <string>
#include <vector>

#include "base/sqlite.h"
#include "corvanta_app/automations_page.h"
#include "support/automation_fixture.h"

namespace corvanta::testing {

class AutomationsTest : public AutomationScreenTest {
 protected:
  void SetUp() override;

  // Applies the operations (the test fails when they are refused) and
  // registers the workflows of every automation with the fake.
  void apply(const std::vector<OpCall>& ops);
  void registerWorkflows();
  // A run of the automation of the invoice (none: no correlation key).
  RunSummary run(const std::string& id, const std::string& automation,
                 stenza::WorkflowStatus status, std::optional<std::int64_t> invoice = 1);
  // A node parked since the test's now.
  ParkedWait parked(const std::string& node, const std::string& type, const std::string& kind);
  base::WallTime at(const char* iso) const { return base::parseIsoUtc(iso).value(); }
  // The texts of the labels inside the element, in order, joined by " | ".
  static std::string texts(QWidget* widget, const std::string& key);
  // Holds the database's write lock until release().
  void holdDatabase();
  void releaseDatabase();

  std::unique_ptr<base::Database> _other;
};

}  // namespace corvanta::testing
