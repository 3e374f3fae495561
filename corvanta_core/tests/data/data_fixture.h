#pragma once
// The shop application in a real app.db (see ShopEngineTest) with helpers for
// the data operations: files written into a folder of the test, batches of
// one operation, a dump of everything stored to compare before and after,
// and the import dialog's forecast of a file's rows.

#include <string>

#include "base/json.h"
#include "corvanta_core/data/import_forecast.h"
#include "ops/shop_engine_fixture.h"

namespace corvanta::testing {

class DataTest : public ShopEngineTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the file into the test's "in" folder; answers its absolute path.
  std::string writeFile(const std::string& name, const std::string& text);
  // One operation as a batch of the person.
  OpResult run(const std::string& op, base::Json args);
  // Schema, model versions, journal, row log, events and every record table.
  std::string dump();
  // Inserts a record with the columns given as SQL text.
  void insert(const std::string& table, const std::string& columns, const std::string& values);

  // The dialog's forecast of importing the file's rows into the entity
  // (adding the fields it lacks when `addFields`): the file read, its
  // columns shaped, its rows forecast on a Records of the app.
  ImportForecast forecast(const ImportFile& file, const std::string& entity, bool addFields);
  ImportForecast forecast(const std::string& path, const std::string& entity, bool addFields);
  // The forecast under one mode (Unknown: the entity's own), which must not
  // be a refusal.
  CsvImport previewed(const ImportFile& file, const std::string& entity, bool addFields,
                      ExistingRows mode = ExistingRows::Unknown);
  CsvImport previewed(const std::string& path, const std::string& entity, bool addFields,
                      ExistingRows mode = ExistingRows::Unknown);

  std::string _in;
};

}  // namespace corvanta::testing
