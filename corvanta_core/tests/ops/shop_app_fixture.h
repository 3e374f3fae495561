#pragma once
// An engine whose app.db holds the shop model (see support/shop_fixture.h)
// as its newest version, with every record table, join table and unique
// index the model asks for, and a few rows: regions north and south,
// customers Ann (north) and Bob, products Pen and Ink, and invoice 1 of
// Ann with one line.

#include "corvanta_core/testing/app_internals.h"
#include "engine_fixture.h"

namespace corvanta::testing {

class ShopAppTest : public EngineTest {
 protected:
  void SetUp() override;

  const Entity& entity(const char* name) { return *_app->model().entity(name); }
  const Field& field(const char* entityName, const char* fieldName) {
    return *entity(entityName).field(fieldName);
  }
  // Runs one statement on the app's database.
  void sql(const std::string& statement) { internals::appDatabase(*_app).exec(statement); }
  // Everything a refused operation must leave as it was: the schema, the
  // rows of every table but `skip`, the model JSON and the journal.
  std::string snapshot(const std::string& skip = "");
};

}  // namespace corvanta::testing
