#pragma once
// The shop model (support/shop_fixture.h) with all its record tables in an
// in-memory database and a context over it, plus a yes/no field "urgent" on
// invoice (id f31) and a few records: four invoices of two customers over
// three months, with lines, so sums, groups and filters have data to show.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/sqlite.h"
#include "corvanta_core/formula/resolve.h"
#include "corvanta_core/ops/op_context.h"

namespace corvanta::testing {

class ShopTablesTest : public ::testing::Test {
 protected:
  void SetUp() override;

  AppModel& model() { return _ctx->model; }
  Entity& entity(const char* name) { return *_ctx->model.entity(name); }
  // A tree of the text, parsed against the entity.
  base::Json tree(const char* entityName, const char* text) {
    return parseFormula(model(), entity(entityName), text);
  }

  base::Database _db{":memory:"};
  std::unique_ptr<OpContext> _ctx;
};

}  // namespace corvanta::testing
