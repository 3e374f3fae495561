#pragma once
// A fresh application folder with its engine open and the companion tools of
// every group over it, and what the tests compare before and after a call.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "base/clock.h"
#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_mcp/companion_tools.h"

namespace corvanta {

// Shows an answer in a failed expectation.
void PrintTo(const ToolAnswer& answer, std::ostream* out);

}  // namespace corvanta

namespace corvanta::testing {

class CompanionTest : public ::testing::Test {
 protected:
  CompanionTest();

  // Calls the tool with the arguments; a string is read as JSON first.
  ToolAnswer call(const std::string& tool, const base::Json& arguments);
  ToolAnswer call(const std::string& tool, const char* arguments);
  // The journal, model version and consent questions, as one text.
  std::string written();

  // 2026-06-01 09:00 UTC, still.
  base::ManualClock _clock;
  base::testing::TempDir _dir{"corvanta-mcp"};
  std::unique_ptr<CorvantaApp> _app;
  std::unique_ptr<CompanionTools> _tools;
};

}  // namespace corvanta::testing
