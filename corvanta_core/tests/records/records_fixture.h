#pragma once
// The shop application in a real app.db: its tables as the operations make
// them, the model stored as version 1 and loaded by the engine, a many-valued
// link customer.tags (to region), and a time zone one hour east of UTC.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/clock.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/records/records.h"
#include "corvanta_core/testing/app_internals.h"
#include "csv/fixed_offset_zone.h"

namespace corvanta::testing {

class RecordsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Stores the model as the next version; the engine loads it on refresh.
  void storeModel(const AppModel& model);
  void exec(const std::string& sql) { internals::appDatabase(*_app).exec(sql); }
  // Ids of the rows, in order.
  static std::vector<std::int64_t> ids(const std::vector<RowData>& rows);

  std::string _root;
  std::string _folder;
  base::ManualClock _clock;
  fakes::FixedOffsetZone _zone{std::chrono::minutes(60)};
  std::unique_ptr<CorvantaApp> _app;
  std::unique_ptr<Records> _records;
};

}  // namespace corvanta::testing
