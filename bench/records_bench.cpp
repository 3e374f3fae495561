// Record listing against the same SQL written by hand, in one run: the first
// 50 and all of 100,000 invoices with ten lines each, a customer title and a
// sum(lines.amount) column; and a count under a view's filter. The records
// layer should reach at least half the hand-written speed in every case.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/sqlite.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/engine/indexes.h"
#include "corvanta_core/ops/op_context.h"
#include "corvanta_core/ops/record_tables.h"
#include "corvanta_core/records/records.h"
#include "corvanta_core/testing/app_internals.h"
#include "scratch_dir.h"

namespace {

using base::Json;
using namespace corvanta;

// Times the records layer and plain SQLite queries over one shared data set. invoiceModel puts the
// model together by hand; the Shop constructor turns it into tables, rows and a stored model in
// one transaction and only then makes the Records object. The benchmarks reach that data through
// shop(), whose first call does the building before the caller's timed loop starts. They come in
// pairs, and both halves of a pair must keep asking for the same rows, or their times can no
// longer be compared.
constexpr int kInvoices = 100'000;
constexpr int kLinesEach = 10;

// The ids are steps taken in order: {"f7", "f13"} goes through the invoice's lines to the amount
// of a line. Formulas and filters here name fields by id, not by name.
Json pathTo(std::initializer_list<const char*> ids) {
  Json steps = Json::array();
  for (const char* id : ids) steps.push_back(id);
  return Json{{"k", "path"}, {"s", steps}};
}

AppModel invoiceModel() {
  AppModel model("bench");
  model.currency = "EUR";
  Entity customer("e1", "customer", "master", "name");
  customer.fields.emplace_back("f2", "name", "text");
  Entity invoice("e3", "invoice", "document", "number");
  Field number("f4", "number", "auto_number");
  number.prefix = "INV-";
  invoice.fields.push_back(number);
  invoice.fields.emplace_back("f5", "date", "date");
  // The values of this field sit in the column customer_id, which the insert in Shop::Shop and the
  // join in handList both spell out.
  Field buyer("f6", "customer", "ref");
  buyer.target = "customer";
  invoice.fields.push_back(buyer);
  Field lines("f7", "lines", "lines");
  lines.target = "invoice_line";
  invoice.fields.push_back(lines);
  invoice.fields.emplace_back("f8", "status", "text");
  Field total("f9", "total", "formula");
  // The tree and the text below state one formula twice, by ids and by names, so a change to one
  // needs the same change in the other. f13 is defined further down; that works because a path
  // holds only strings.
  total.formula = Json{{"k", "fn"}, {"f", "sum"}, {"a", Json::array({pathTo({"f7", "f13"})})}};
  total.formulaText = "sum(lines.amount)";
  total.result = TypeWord(FieldType::Money);
  invoice.fields.push_back(total);
  Entity line("e10", "invoice_line", "line", "qty", "invoice");
  line.fields.emplace_back("f11", "qty", "integer");
  line.fields.emplace_back("f12", "price", "money");
  Field amount("f13", "amount", "formula");
  amount.formula =
      Json{{"k", "op"}, {"o", "*"}, {"a", Json::array({pathTo({"f11"}), pathTo({"f12"})})}};
  amount.formulaText = "qty * price";
  amount.result = TypeWord(FieldType::Money);
  line.fields.push_back(amount);
  model.entities = {customer, invoice, line};
  // Entities and fields share one number series, e1 to f13 here, so 14 is the next free number. It
  // must go up when an id is added by hand.
  model.nextId = 14;
  return model;
}

// The filled shop, built on first use; its folder goes when the program
// ends.
struct Shop {
  Shop();

  // Members are destroyed in reverse order: records goes before the app it was made from, and the
  // app before the folder that holds its file.
  bench::ScratchDir dir{"cv-records-bench"};
  std::unique_ptr<CorvantaApp> app;
  std::unique_ptr<Records> records;
  SavedView paid{"paid"};
};

Shop::Shop() {
  app = CorvantaApp::open((dir / "bench.vemilota").string());
  base::Database& db = corvanta::internals::appDatabase(*app);
  const AppModel model = invoiceModel();
  OpContext ctx(model, db, 1);
  base::Transaction transaction(db);
  // SQLite compiles a statement against the existing schema, so the tables must be there before
  // the inserts below are prepared.
  for (const Entity& entity : model.entities) createTable(ctx, entity);
  syncIndexes(db, model);
  // The tables are made directly, not by applied operations, so the model that describes them has
  // to be stored by hand as well.
  db.prepare("INSERT INTO _cv_model (version, json) VALUES (1, ?)")
      .bind(1, model.toJsonText())
      .exec();
  base::Statement customer = db.prepare("INSERT INTO customer (id, name) VALUES (?, ?)");
  for (int i = 1; i <= 1000; ++i)
    customer.bind(1, i).bind(2, "customer " + std::to_string(i)).exec();
  base::Statement invoice = db.prepare(
      "INSERT INTO invoice (id, number, date, customer_id, status) VALUES (?, ?, ?, ?, ?)");
  base::Statement line =
      db.prepare("INSERT INTO invoice_line (parent_id, position, qty, price) VALUES (?, ?, ?, ?)");
  for (int i = 1; i <= kInvoices; ++i) {
    // The month runs from 10 to 12 and the day from 10 to 28, so the parts have two digits and
    // text order equals date order. Invoice 1 gets 2024-11-11. Only 57 different dates arise, so
    // about 1,750 invoices share each one.
    const std::string date =
        "2024-" + std::to_string(10 + i % 3) + "-" + std::to_string(10 + i % 19);
    // The customer wraps within the 1,000 ids filled above: invoice 999 refers to customer 1000,
    // invoice 1000 to customer 1. One invoice in four is paid, 25,000 in all.
    invoice.bind(1, i)
        .bind(2, i)
        .bind(3, date)
        .bind(4, 1 + i % 1000)
        .bind(5, i % 4 == 0 ? "paid" : "sent")
        .exec();
    // Quantities 1 to 10 meet prices 0 to 900, so the amounts of an invoice add up to 33,000 in
    // the stored integer unit.
    for (int l = 0; l < kLinesEach; ++l)
      line.bind(1, i).bind(2, l).bind(3, 1 + l).bind(4, 100 * l).exec();
  }
  transaction.commit();
  records = std::make_unique<Records>(*app);
  paid.filter = Json{{"k", "op"},
                     {"o", "="},
                     {"a", Json::array({pathTo({"f8"}), Json{{"k", "str"}, {"v", "paid"}}})}};
}

// The static lives across calls, so the benchmarks, and the repeated runs the library makes of
// each, share one filled file.
Shop& shop() {
  static Shop made;
  return made;
}

// What a hand-written reader keeps of each row.
struct HandRow {
  std::int64_t id = 0;
  std::int64_t number = 0;
  std::string date;
  std::int64_t customer = 0;
  std::string status;
  std::int64_t total = 0;
  std::string customerName;
};

// The limit is glued to the end of the SQL, so it must be empty or start with a space. Preparing
// the statement and copying the rows into the vector are part of the measured time. Columns are
// read by position, so the SELECT list and HandRow must change together. The id settles the order
// of invoices with equal dates.
std::size_t handList(base::Database& db, const char* limit) {
  base::Statement statement =
      db.prepare(std::string("SELECT i.id, i.number, i.date, i.customer_id, i.status, "
                             "(SELECT coalesce(sum(l.qty * l.price), 0) FROM invoice_line l "
                             "WHERE l.parent_id = i.id) AS total, c.name FROM invoice i "
                             "LEFT JOIN customer c ON c.id = i.customer_id "
                             "ORDER BY i.date DESC, i.id DESC") +
                 limit);
  std::vector<HandRow> rows;
  while (statement.step()) {
    rows.push_back(HandRow{statement.getInt(0), statement.getInt(1), statement.getText(2),
                           statement.getInt(3), statement.getText(4), statement.getInt(5),
                           statement.getText(6)});
  }
  return rows.size();
}

void BM_RecordsListFirst50(benchmark::State& state) {
  Shop& s = shop();
  ListOptions options;
  options.limit = 50;
  for (auto _ : state) benchmark::DoNotOptimize(s.records->list("invoice", options).size());
}

void BM_HandListFirst50(benchmark::State& state) {
  Shop& s = shop();
  for (auto _ : state)
    benchmark::DoNotOptimize(handList(corvanta::internals::appDatabase(*s.app), " LIMIT 50"));
}

void BM_RecordsListAll(benchmark::State& state) {
  Shop& s = shop();
  for (auto _ : state) benchmark::DoNotOptimize(s.records->list("invoice").size());
}

void BM_HandListAll(benchmark::State& state) {
  Shop& s = shop();
  for (auto _ : state)
    benchmark::DoNotOptimize(handList(corvanta::internals::appDatabase(*s.app), ""));
}

void BM_RecordsCountFiltered(benchmark::State& state) {
  Shop& s = shop();
  // Looked up before the loop, so only the count itself is timed.
  const Entity& invoice = s.records->entity("invoice");
  for (auto _ : state) benchmark::DoNotOptimize(s.records->count(invoice, &s.paid));
}

void BM_HandCountFiltered(benchmark::State& state) {
  Shop& s = shop();
  // The condition must match the filter of the view in Shop, which compares f8, the status, with
  // the same word.
  for (auto _ : state)
    benchmark::DoNotOptimize(corvanta::internals::appDatabase(*s.app).scalarInt(
        "SELECT count(*) FROM invoice WHERE status = 'paid'"));
}

}  // namespace

BENCHMARK(BM_RecordsListFirst50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandListFirst50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordsListAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandListAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordsCountFiltered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandCountFiltered)->Unit(benchmark::kMillisecond);
