/*
 * Builds a small shop in memory with real rows; the extra field joins the model before the tables
 * are made, so that invoice gets its column.
 */
#include "shop_tables.h"

#include "corvanta_core/ops/record_tables.h"
#include "support/shop_fixture.h"

namespace corvanta::testing {

void ShopTablesTest::SetUp() {
  AppModel model = shopModel();
  Entity& invoice = *model.entity("invoice");
  invoice.fields.emplace_back(model.newId("f"), "urgent", "boolean");
  _ctx = std::make_unique<OpContext>(std::move(model), _db, 1);
  for (const Entity& each : _ctx->model.entities) createTable(*_ctx, each);
  // The lines give invoices 1 to 4 totals of 1300 (2 * 150 + 1000), 750, 0 and 4999. Bob's tier
  // and invoice 3's urgent are NULL and provide the null cases.
  _db.exec(R"(
    INSERT INTO customer (id, name, tier) VALUES (1, 'Ann', 'gold'), (2, 'Bob', NULL);
    INSERT INTO invoice (id, number, date, customer_id, status, urgent) VALUES
      (1, 1, '2026-01-05', 1, 'paid', 1),
      (2, 2, '2026-01-20', 2, 'sent', 0),
      (3, 3, '2026-02-11', 1, 'draft', NULL),
      (4, 4, '2026-03-02', 1, 'paid', 1);
    INSERT INTO invoice_line (parent_id, description, qty, price) VALUES
      (1, 'pen', 2, 150), (1, 'ink', 1, 1000), (2, 'box', 3, 250), (4, 'lamp', 1, 4999);
  )");
}

}  // namespace corvanta::testing
