/*
 * Gives each test its own application in a new temporary folder. The shop model gains its extra
 * link, then tables, join table and indexes are made straight in the database and the model is
 * stored, all before the Records object that the tests call is built on the application.
 */
#include "records/records_fixture.h"

#include <cstdlib>
#include <filesystem>

#include "corvanta_core/engine/indexes.h"
#include "corvanta_core/ops/op_context.h"
#include "corvanta_core/ops/record_tables.h"
#include "corvanta_core/testing/app_internals.h"
#include "support/shop_fixture.h"

namespace corvanta::testing {

void RecordsTest::SetUp() {
  std::string pattern = ::testing::TempDir() + "cv_records_XXXXXX";
  // mkdtemp writes the generated name into pattern itself, so _root can be taken only afterwards.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  _root = pattern;
  _folder = _root + "/Shop.vemilota";
  _app = CorvantaApp::open(_folder, EngineOptions{&_clock});
  AppModel model = shopModel();
  Field tags(model.newId("f"), "tags", "ref");
  tags.target = "region";
  tags.many = true;
  model.entity("customer")->fields.push_back(tags);
  OpContext ctx(model, internals::appDatabase(*_app), 1);
  for (const Entity& entity : model.entities) createTable(ctx, entity);
  const Entity& customer = *model.entity("customer");
  createJoin(ctx, customer, *customer.field("tags"));
  syncIndexes(internals::appDatabase(*_app), model);
  storeModel(model);
  _records = std::make_unique<Records>(*_app, RecordsOptions{"human", true, &_zone});
}

void RecordsTest::TearDown() {
  // The records object was built on the application, so it goes first, and both go before the
  // folder that holds the open database is deleted.
  _records.reset();
  _app.reset();
  std::filesystem::remove_all(_root);
}

void RecordsTest::storeModel(const AppModel& model) {
  internals::appDatabase(*_app)
      .prepare(
          "INSERT INTO _cv_model (version, json) VALUES ((SELECT max(version) + 1 FROM "
          "_cv_model), ?)")
      .bind(1, model.toJsonText())
      .exec();
}

std::vector<std::int64_t> RecordsTest::ids(const std::vector<RowData>& rows) {
  std::vector<std::int64_t> out;
  for (const RowData& row : rows) out.push_back(row.id);
  return out;
}

}  // namespace corvanta::testing
