#pragma once
// A fresh application folder in a temporary directory with an engine open
// on it, and readers of the resulting schema and rows for assertions.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "corvanta_core/engine/corvanta_app.h"

namespace corvanta::testing {

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Applies one operation as the person, outside any turn.
  OpResult apply(const std::string& op, base::Json args, const std::string& actor = "human");
  // Applies and expects success; answers the text.
  std::string applyOk(const std::string& op, base::Json args);

  // Column names of the table in order (PRAGMA table_info).
  std::vector<std::string> columns(const std::string& table);
  // The stored CREATE statement of a table or index, "" when missing.
  std::string schemaSql(const std::string& name);
  bool exists(const std::string& name) { return !schemaSql(name).empty(); }
  // Every schema object (type, name, sql), sorted, one per line.
  std::string schema();
  // Every row of the table as compact JSON arrays, one per line, by rowid.
  std::string rows(const std::string& table);
  std::int64_t count(const std::string& sql);
  std::int64_t journalRows() { return count("SELECT count(*) FROM _cv_ops"); }
  // The last journalled call as "<op> <args JSON>", "" without one.
  std::string lastCall();
  // Runs `extraSql` (when given) and stores the model as the next version
  // through a second connection, as another process writing the same app.db
  // would.
  void storeElsewhere(const AppModel& model, const std::string& extraSql = "");

  std::string _root;
  std::string _folder;
  base::ManualClock _clock;
  std::unique_ptr<CorvantaApp> _app;
};

}  // namespace corvanta::testing
