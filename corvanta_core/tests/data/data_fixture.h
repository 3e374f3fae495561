#pragma once
// The shop application in a real app.db (see ShopEngineTest) with helpers for
// the data operations: files written into a folder of the test, batches of
// one operation, and a dump of everything stored to compare before and after.

#include <string>

#include "base/json.h"
#include "ops/shop_engine_fixture.h"

namespace corvanta::testing {

class DataTest : public ShopEngineTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the file into the test's "in" folder; answers its absolute path.
  std::string writeFile(const std::string& name, const std::string& text);
  // One operation as a batch of the person.
  OpResult run(const std::string& op, base::Json args);
  // Schema, model versions, journal, row log, events and every record table.
  std::string dump();
  // Inserts a record with the columns given as SQL text.
  void insert(const std::string& table, const std::string& columns, const std::string& values);

  std::string _in;
};

}  // namespace corvanta::testing
