/*
 * Builds the test application and gives tests short ways to reach its data. SetUp opens the engine
 * first, because storeModel writes tables and the model row through the open app's database. Both
 * openApp and storeModel can be called again later in a test.
 */
#include "support/app_fixture.h"

#include "corvanta_core/engine/indexes.h"
#include "corvanta_core/ops/op_context.h"
#include "corvanta_core/ops/record_tables.h"
#include "corvanta_core/testing/app_internals.h"

namespace corvanta::testing {

AppModel invoiceModel() {
  AppModel model("Shop");
  Entity invoice("e1", "invoice", "master", "number");
  invoice.fields.emplace_back("f2", "number", "text");
  invoice.fields.emplace_back("f3", "amount", "money");
  invoice.fields.emplace_back("f4", "email", "email");
  invoice.fields.emplace_back("f5", "due", "datetime");
  invoice.fields.emplace_back("f6", "qty", "decimal");
  invoice.fields.emplace_back("f18", "paid", "boolean");
  Entity note("e7", "note", "master", "text");
  note.fields.emplace_back("f8", "text", "text");
  Field link("f9", "invoice", "ref");
  link.target = "invoice";
  note.fields.push_back(link);
  note.fields.emplace_back("f10", "amount", "money");
  Entity pair("e11", "pair", "master", "name");
  pair.fields.emplace_back("f12", "name", "text");
  // push_back stored a copy, so the same link can be changed and added again; type and target stay
  // as they were.
  link.id = "f13";
  link.name = "first";
  pair.fields.push_back(link);
  link.id = "f14";
  link.name = "second";
  pair.fields.push_back(link);
  model.entities = {invoice, note, pair};
  // Lies above the highest number used in the ids here, 18 in f18.
  model.nextId = 20;
  return model;
}

void AppFixture::SetUp() {
  openApp();
  storeModel(invoiceModel());
}

void AppFixture::TearDown() {
  _records.reset();
  _app.reset();
}

void AppFixture::openApp() {
  // Records is built on the app, so it goes first. The old app must also be gone before open runs;
  // assignment alone would destroy it only afterwards.
  _records.reset();
  _app.reset();
  _app = CorvantaApp::open(appFolder().string(), EngineOptions{&_clock});
  _records = std::make_unique<Records>(*_app);
}

void AppFixture::storeModel(const AppModel& model) {
  OpContext ctx(model, internals::appDatabase(*_app), 1);
  for (const Entity& entity : model.entities) {
    const std::int64_t tables = count(
        "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = '" + entity.name + "'");
    // An existing table is left as it is, so a field added to its entity later gets no column from
    // this loop.
    if (tables == 0) createTable(ctx, entity);
  }
  syncIndexes(internals::appDatabase(*_app), model);
  // With no stored version, coalesce gives 0 and the first row becomes version 1.
  internals::appDatabase(*_app)
      .prepare(
          "INSERT INTO _cv_model (version, json) VALUES ((SELECT coalesce(max(version), 0) + 1 "
          "FROM _cv_model), ?)")
      .bind(1, model.toJsonText())
      .exec();
  _app->refresh();
}

std::int64_t AppFixture::add(const std::string& entity, const base::Json& values) {
  return _records->save(entity, values);
}

std::int64_t AppFixture::count(const std::string& sql) {
  base::Statement query = internals::appDatabase(*_app).prepare(sql);
  query.step();
  return query.getInt(0);
}

base::Json AppFixture::row(const std::string& entity, std::int64_t id) {
  std::optional<RowData> data = _records->get(entity, id);
  // A missing record gives an empty Json instead of failing here, so the caller's comparison has
  // to catch it.
  return data ? data->values : base::Json();
}

}  // namespace corvanta::testing
