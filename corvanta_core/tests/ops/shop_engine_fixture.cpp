/*
 * Starts an engine on the shop model: the tables are made first, then the model row is written,
 * then the engine reloads. A subclass changes the model through adjust(), which runs before both,
 * so tables and stored JSON agree.
 */
#include "shop_engine_fixture.h"

#include "corvanta_core/ops/record_tables.h"
#include "corvanta_core/testing/app_internals.h"
#include "support/shop_fixture.h"

namespace corvanta::testing {

void ShopEngineTest::SetUp() {
  EngineTest::SetUp();
  AppModel shop = shopModel();
  adjust(shop);
  OpContext ctx(shop.clone(), internals::appDatabase(*_app), 0);
  for (const Entity& entity : ctx.model.entities) createTable(ctx, entity);
  // One above the current version, so that refresh() finds this row as the newest model.
  internals::appDatabase(*_app)
      .prepare("INSERT INTO _cv_model (version, json) VALUES (?, ?)")
      .bind(1, _app->version() + 1)
      .bind(2, shop.toJsonText())
      .exec();
  _app->refresh();
  ASSERT_NE(_app->model().entity("invoice"), nullptr);
}

const Entity& ShopEngineTest::shopEntity(const std::string& name) {
  const Entity* entity = _app->model().entity(name);
  EXPECT_NE(entity, nullptr) << name;
  return *entity;
}

std::string ShopEngineTest::snapshot(const std::string& table) {
  return schema() + "\n" + _app->model().toJsonText() + "\n" + rows(table);
}

}  // namespace corvanta::testing
