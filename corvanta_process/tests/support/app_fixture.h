#pragma once
// A small application in a real app.db for the executor and runtime tests:
// invoice (e1: number f2 as title, amount f3 money, email f4, due f5
// datetime, qty f6 decimal, paid f18 boolean), note (e7: text f8 as title,
// invoice f9 link, amount f10 money) and pair (e11: name f12 as title, two
// links to invoice f13 and f14). Its tables exist, the model is stored as a
// version and loaded; the engine runs on a manual clock.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/model.h"
#include "corvanta_core/records/records.h"

namespace corvanta::testing {

// The model described above, with no automations.
AppModel invoiceModel();

class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path appFolder() const { return _temp.path() / "Shop.vemilota"; }
  // Opens the engine over the folder (again).
  void openApp();
  // Stores the model as the next version and loads it; creates the tables
  // of entities that have none.
  void storeModel(const AppModel& model);
  // Saves a record as the person; answers its id.
  std::int64_t add(const std::string& entity, const base::Json& values);
  std::int64_t count(const std::string& sql);
  base::Json row(const std::string& entity, std::int64_t id);

  base::testing::TempDir _temp;
  base::ManualClock _clock{base::parseIsoUtc("2026-06-01T09:00:00Z").value()};
  std::unique_ptr<CorvantaApp> _app;
  std::unique_ptr<Records> _records;
};

}  // namespace corvanta::testing
