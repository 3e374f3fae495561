/*
 * Gives each test its own application on disk and reads its database back in forms that are easy
 * to compare. SetUp makes a unique temporary folder and opens the app in a subfolder of it with
 * the fixture's manual clock. Operations then go through the engine, while the readers query the
 * app's own database connection directly; storeElsewhere is the exception and opens a second
 * connection to the same file. TearDown lets go of the app before it deletes the folder.
 */
#include "engine_fixture.h"
#include "corvanta_core/testing/app_internals.h"

#include <cstdlib>
#include <filesystem>

namespace corvanta::testing {

void EngineTest::SetUp() {
  // mkdtemp replaces the six X characters in place, so the string has to be writable and holds the
  // real path afterwards.
  std::string pattern = ::testing::TempDir() + "cv_engine_XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  _root = pattern;
  _folder = _root + "/Shop.vemilota";
  _app = CorvantaApp::open(_folder, EngineOptions{&_clock});
}

void EngineTest::TearDown() {
  _app.reset();
  std::filesystem::remove_all(_root);
}

OpResult EngineTest::apply(const std::string& op, base::Json args, const std::string& actor) {
  return _app->applyOne(op, args, actor, std::nullopt);
}

std::string EngineTest::applyOk(const std::string& op, base::Json args) {
  OpResult result = apply(op, std::move(args));
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value; on failure the caller gets the error text.
  EXPECT_TRUE(result.ok) << result.text;
  return result.text;
}

std::vector<std::string> EngineTest::columns(const std::string& table) {
  base::Statement info =
      internals::appDatabase(*_app).prepare("SELECT name FROM pragma_table_info(?)");
  info.bind(1, table);
  std::vector<std::string> names;
  while (info.step()) names.push_back(info.getText(0));
  return names;
}

std::string EngineTest::schemaSql(const std::string& name) {
  auto sql =
      internals::appDatabase(*_app).scalar("SELECT sql FROM sqlite_master WHERE name = ?", {name});
  // SQLite keeps a NULL statement for the indexes it makes itself, so these read as "" just like a
  // missing name.
  if (!sql || !std::holds_alternative<std::string>(*sql)) return {};
  return std::get<std::string>(*sql);
}

std::string EngineTest::schema() {
  base::Statement query = internals::appDatabase(*_app).prepare(
      "SELECT type, name, coalesce(sql, '') FROM sqlite_master ORDER BY type, name");
  std::string out;
  while (query.step()) {
    out += query.getText(0) + " " + query.getText(1) + ": " + query.getText(2) + "\n";
  }
  return out;
}

std::string EngineTest::rows(const std::string& table) {
  base::Statement query =
      internals::appDatabase(*_app).prepare("SELECT * FROM \"" + table + "\" ORDER BY rowid");
  std::string out;
  while (query.step()) {
    base::Json row = base::Json::array();
    for (int i = 0; i < query.columnCount(); ++i) {
      base::SqlValue value = query.getValue(i);
      if (auto* n = std::get_if<std::int64_t>(&value))
        row.push_back(*n);
      else if (auto* d = std::get_if<double>(&value))
        row.push_back(*d);
      else if (auto* s = std::get_if<std::string>(&value))
        row.push_back(*s);
      else
        row.push_back(nullptr);
    }
    out += base::dumpCompact(row) + "\n";
  }
  return out;
}

std::string EngineTest::lastCall() {
  auto call = internals::appDatabase(*_app).scalar(
      "SELECT op || ' ' || args FROM _cv_ops ORDER BY seq DESC LIMIT 1");
  return call ? std::get<std::string>(*call) : "";
}

std::int64_t EngineTest::count(const std::string& sql) {
  return internals::appDatabase(*_app).scalarInt(sql);
}

void EngineTest::storeElsewhere(const AppModel& model, const std::string& extraSql) {
  base::Database other(_folder + "/app.db");
  // Runs before the new model row goes in, so a table change is already there when the next
  // version appears.
  if (!extraSql.empty()) other.exec(extraSql);
  other
      .prepare(
          "INSERT INTO _cv_model (version, json) VALUES ((SELECT max(version) + 1 FROM "
          "_cv_model), ?)")
      .bind(1, model.toJsonText())
      .exec();
}

}  // namespace corvanta::testing
