/*
 * Gives the formula tests a model and matching SQLite tables, and runs a formula against them.
 * compileModel() and createTables() must be kept in step, since compiled formulas name the columns
 * directly. evaluate() parses a text against the model, compiles it and selects the result for one
 * row. Money is stored as whole hundredths, so a price of 1234 means 12.34.
 */
#pragma once
// The formula model plus an "item" entity with one field of every value type,
// and an in-memory database holding their tables and a few rows.

#include "base/sqlite.h"
#include "corvanta_core/formula/compile.h"
#include "corvanta_core/formula/resolve.h"
#include "formula_fixture.h"

namespace corvanta::formula_testing {

inline AppModel compileModel() {
  AppModel model = formulaModel();
  Entity item("e20", "item", "master", "name");
  item.fields = {field("f21", "price", "money"),
                 field("f22", "qty", "integer"),
                 field("f23", "total", "decimal"),
                 field("f24", "due", "date"),
                 field("f25", "other_date", "date"),
                 field("f26", "flag", "boolean"),
                 field("f27", "name", "text"),
                 field("f28", "paid_at", "datetime"),
                 field("f29", "rate", "percent"),
                 field("f30", "customer", "ref", "customer"),
                 field("f31", "regions", "ref", "region")};
  // back() is regions, so that field must stay last in the list. Being many, it has no column in
  // item; its links are rows of item__regions.
  item.fields.back().many = true;
  model.entities.push_back(item);
  model.nextId = 40;
  return model;
}

inline void createTables(base::Database& db) {
  // Needs a database without these tables. Invoice 1 has three lines whose amounts add up to 2250
  // and payments that add up to 1500. Item 2 is NULL but for its id, and invoice 2 but for its id
  // and number, for formulas on absent values.
  db.exec(R"(
    CREATE TABLE "continent" (id INTEGER PRIMARY KEY, name TEXT);
    CREATE TABLE "country" (id INTEGER PRIMARY KEY, name TEXT, continent_id INTEGER);
    CREATE TABLE "region" (id INTEGER PRIMARY KEY, name TEXT, country_id INTEGER);
    CREATE TABLE "customer" (id INTEGER PRIMARY KEY, name TEXT, region_id INTEGER, city TEXT);
    CREATE TABLE "invoice" (id INTEGER PRIMARY KEY, total REAL, customer_id INTEGER,
                            amount_due INTEGER, number TEXT);
    CREATE TABLE "invoice_line" (id INTEGER PRIMARY KEY, parent_id INTEGER, product TEXT,
                                 qty REAL, amount INTEGER);
    CREATE TABLE "payment" (id INTEGER PRIMARY KEY, invoice_id INTEGER, paid INTEGER);
    CREATE TABLE "item" (id INTEGER PRIMARY KEY, price INTEGER, qty INTEGER, total REAL, due TEXT,
                         other_date TEXT, flag INTEGER, name TEXT, paid_at TEXT, rate REAL,
                         customer_id INTEGER);
    CREATE TABLE "item__regions" (from_id INTEGER, to_id INTEGER);
    INSERT INTO continent VALUES (1, 'Europe');
    INSERT INTO country VALUES (1, 'Norway', 1);
    INSERT INTO region VALUES (1, 'North', 1), (2, 'South', 1);
    INSERT INTO customer VALUES (1, 'Ann', 1, 'Oslo');
    INSERT INTO invoice VALUES (1, 100.5, 1, 2500, 'INV-1'), (2, NULL, NULL, NULL, 'INV-2');
    INSERT INTO invoice_line VALUES (1, 1, 'pen', 2, 1250), (2, 1, 'ink', 1, 999), (3, 1, 'box', NULL, 1);
    INSERT INTO payment VALUES (1, 1, 1000), (2, 1, 500);
    INSERT INTO item VALUES (1, 1234, 3, 7.5, '2026-03-10', '2026-03-01', 1, 'Lamp', '2026-03-10T08:30:00.000Z', 0.15, 1);
    INSERT INTO item VALUES (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
    INSERT INTO item__regions VALUES (1, 1), (1, 2);
  )");
}

// The value of a compiled formula for one record, as SQLite gives it.
inline base::SqlValue evaluate(base::Database& db, const AppModel& model, const char* entity,
                               std::int64_t id, const char* text) {
  const Entity& home = *model.entity(entity);
  CompiledFormula compiled = compileExpression(model, home, parseFormula(model, home, text));
  // Compiled SQL names the record's own columns through t, so the table must carry that alias.
  auto statement = db.prepare("SELECT (" + compiled.sql + ") FROM \"" + std::string(entity) +
                              "\" t WHERE t.\"id\" = ?");
  statement.bind(1, id);
  // An id with no row gives Null, just like a formula whose result is NULL, so a caller cannot
  // tell the two apart.
  if (!statement.step()) return base::Null{};
  return statement.getValue(0);
}

}  // namespace corvanta::formula_testing
