/*
 * Builds test files, operations, forecasts and raw records on top of the shop fixture's
 * application, all through the shared `_app`. A forecast by path reads the file and hands it to
 * the overload taking a read file, which plans missing fields if asked, shapes the columns and
 * then forecasts the rows. The preview helpers pick one mode out of that result and expect it not
 * to be refused. The parent's SetUp has to run before the folder for files is made, because its
 * path starts at `_root`.
 */
#include "data/data_fixture.h"
#include "corvanta_core/testing/app_internals.h"

#include <filesystem>
#include <fstream>
#include <optional>

#include "corvanta_core/records/records.h"

namespace corvanta::testing {

void DataTest::SetUp() {
  ShopEngineTest::SetUp();
  _in = _root + "/in";
  std::filesystem::create_directories(_in);
}

void DataTest::TearDown() { ShopEngineTest::TearDown(); }

std::string DataTest::writeFile(const std::string& name, const std::string& text) {
  const std::string path = _in + "/" + name;
  // Binary mode keeps line endings and bytes exactly as the test wrote them. The stream closes as
  // the function returns, so the caller finds a complete file.
  std::ofstream out(path, std::ios::binary);
  out << text;
  return path;
}

OpResult DataTest::run(const std::string& op, base::Json args) {
  BatchResult batch = _app->applyAll({OpCall{op, std::move(args)}}, "import");
  EXPECT_EQ(batch.results.size(), 1u);
  // The count is checked with EXPECT, which lets the code go on, so an empty batch must not reach
  // front().
  return batch.results.empty() ? OpResult{} : batch.results.front();
}

ImportForecast DataTest::forecast(const ImportFile& file, const std::string& entity,
                                  bool addFields) {
  Records records(*_app);
  // Lives in this scope because the shape is given a pointer to it; it has to outlast the forecast
  // below. A null pointer stands for no added fields.
  std::optional<CsvPlan> added;
  if (addFields) added = planAddedFields(records, file, *_app->model().entity(entity));
  const ImportShape shape = importShape(*_app, file, entity, added ? &*added : nullptr);
  return forecastRows(records, file, shape);
}

ImportForecast DataTest::forecast(const std::string& path, const std::string& entity,
                                  bool addFields) {
  return forecast(ImportFile::read(*_app, path), entity, addFields);
}

CsvImport DataTest::previewed(const ImportFile& file, const std::string& entity, bool addFields,
                              ExistingRows mode) {
  const ModeForecast said = forecast(file, entity, addFields).of(mode);
  EXPECT_EQ(said.error, std::nullopt);
  // If the mode was refused there are no rows, and value() throws, which ends the test there.
  return said.rows.value();
}

CsvImport DataTest::previewed(const std::string& path, const std::string& entity, bool addFields,
                              ExistingRows mode) {
  return previewed(ImportFile::read(*_app, path), entity, addFields, mode);
}

std::string DataTest::dump() {
  std::string out = schema();
  // The escaped underscores match literally; bare ones would match any character in LIKE. Ordering
  // by name keeps two dumps comparable as text.
  base::Statement tables = internals::appDatabase(*_app).prepare(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'cv\\_fts\\_%' "
      "ESCAPE '\\' ORDER BY name");
  while (tables.step()) out += tables.getText(0) + "\n" + rows(tables.getText(0));
  return out;
}

// The texts are pasted into the statement as they are, so callers quote their own strings. Both
// timestamps are filled in here and must not be named again.
void DataTest::insert(const std::string& table, const std::string& columns,
                      const std::string& values) {
  internals::appDatabase(*_app).exec(
      "INSERT INTO \"" + table + "\" (created_at, updated_at, " + columns +
      ") VALUES ('2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z', " + values + ")");
}

}  // namespace corvanta::testing
