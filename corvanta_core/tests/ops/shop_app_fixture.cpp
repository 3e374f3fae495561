/*
 * Builds an app database straight from the shop model, without sending one operation per entity
 * and field, and can turn its state into one text for comparison. Tables, indexes, the model
 * version and the sample rows are written in a single transaction; the app is refreshed only after
 * that, so it loads the finished version.
 */
#include "shop_app_fixture.h"

#include "corvanta_core/engine/indexes.h"
#include "corvanta_core/formula/upkeep.h"
#include "corvanta_core/ops/consistency.h"
#include "corvanta_core/ops/record_tables.h"
#include "corvanta_core/sql_names.h"
#include "corvanta_core/testing/app_internals.h"
#include "engine/search_index.h"
#include "support/shop_fixture.h"

namespace corvanta::testing {

void ShopAppTest::SetUp() {
  EngineTest::SetUp();
  base::Database& db = internals::appDatabase(*_app);
  {
    base::Transaction transaction(db);
    OpContext ctx(shopModel(), db, 1);
    // All record tables are made before the first join table, so a join can refer to entities that
    // come later in the model.
    for (const Entity& each : ctx.model.entities) createTable(ctx, each);
    for (const Entity& each : ctx.model.entities) {
      for (const Field& part : each.fields) {
        if (placeOf(part) == Place::Join) createJoin(ctx, each, part);
        if (part.unique) createUnique(ctx, each, part);
      }
    }
    // Stored as the engine stores every version: formula texts renewed.
    refreshFormulas(ctx.model);
    refreshViews(ctx.model);
    refreshSummaries(ctx.model);
    refreshAutomations(ctx.model);
    syncIndexes(db, ctx.model);
    detail::syncSearchIndexes(db, ctx.model);
    // One above the current version makes this the newest. The JSON is taken after the refresh
    // calls, so it includes what they changed.
    db.prepare("INSERT INTO _cv_model (version, json) VALUES (?, ?)")
        .bind(1, _app->version() + 1)
        .bind(2, ctx.model.toJsonText())
        .exec();
    // Rows go in with the referenced ones first: regions before customers, then products and the
    // invoice before its line.
    db.exec("INSERT INTO region (id, name) VALUES (1, 'north'), (2, 'south')");
    db.exec(
        "INSERT INTO customer (id, name, email, region_id, tier) VALUES "
        "(1, 'Ann', 'ann@x.org', 1, 'gold'), (2, 'Bob', NULL, NULL, NULL)");
    db.exec("INSERT INTO product (id, name, price) VALUES (1, 'Pen', 150), (2, 'Ink', 900)");
    db.exec(
        "INSERT INTO invoice (id, number, date, customer_id, status) VALUES "
        "(1, 1, '2026-01-02', 1, 'draft')");
    db.exec(
        "INSERT INTO invoice_line (id, parent_id, position, description, product_id, qty, price) "
        "VALUES (1, 1, 0, 'pens', 1, 2, 150)");
    transaction.commit();
  }
  _app->refresh();
  ASSERT_NE(_app->model().entity("invoice"), nullptr);
}

std::string ShopAppTest::snapshot(const std::string& skip) {
  std::string out = schema();
  // The underscores are escaped because LIKE would otherwise match any character there. Sorting by
  // name keeps two snapshots comparable.
  base::Statement tables = internals::appDatabase(*_app).prepare(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'cv\\_fts\\_%' "
      "ESCAPE '\\' ORDER BY name");
  while (tables.step()) {
    const std::string table = tables.getText(0);
    if (table != skip) out += table + ":\n" + rows(table);
  }
  return out + _app->model().toJsonText();
}

}  // namespace corvanta::testing
