#pragma once
// An engine whose newest model is the shared shop model, with every record
// table it needs, so operations can be tried on a full application.

#include "engine_fixture.h"

namespace corvanta::testing {

class ShopEngineTest : public EngineTest {
 protected:
  void SetUp() override;
  // Changes the shop model before its tables are made and it is stored.
  virtual void adjust(AppModel& /*shop*/) {}

  const Entity& shopEntity(const std::string& name);
  // Everything an operation could change: schema, model JSON and the rows of
  // the named table.
  std::string snapshot(const std::string& table);
};

}  // namespace corvanta::testing
