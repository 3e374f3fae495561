// Every refusal of an import leaves database and model as they were, with
// the exact code and text.

#include <gtest/gtest.h>

#include "corvanta_core/data/data.h"
#include "corvanta_core/testing/app_internals.h"
#include "data/data_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

struct RefusalCase {
  const char* label;
  const char* file;
  std::string text;
  Json args;
  const char* answer;
};

class ImportRefusals : public DataTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ImportRefusals, LeaveEverythingAsItWas) {
  const RefusalCase& c = GetParam();
  insert("customer", "name", "'Acme'");
  Json args = c.args;
  if (!args.contains("path")) args["path"] = writeFile(c.file, c.text);
  const std::string before = dump();
  const std::string model = _app->model().toJsonText();
  const std::int64_t version = _app->loadedVersion();
  OpResult result = run("import_csv", args);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.text, c.answer);
  EXPECT_TRUE(dump() == before);
  EXPECT_TRUE(_app->model().toJsonText() == model);
  EXPECT_EQ(_app->loadedVersion(), version);
}

INSTANTIATE_TEST_SUITE_P(
    Import, ImportRefusals,
    ::testing::Values(
        RefusalCase{"missing_path", "x.csv", "", Json{{"path", " "}},
                    "error missing_argument: import_csv needs \"path\""},
        RefusalCase{"not_csv", "report.xlsx", "name\nA\n", Json::object(),
                    "error not_csv: path must name a .csv, .tsv or .txt file"},
        RefusalCase{"no_file", "x.csv", "", Json{{"path", "/nowhere/at/all/missing.csv"}},
                    "error no_file: no file \"/nowhere/at/all/missing.csv\""},
        RefusalCase{"latin1", "latin.csv", "name\nM\xfcller\n", Json::object(),
                    "error unreadable: latin.csv is not UTF-8 text; save it as CSV UTF-8"},
        RefusalCase{"name_with_digits_first", "x.csv", "name\nA\n", Json{{"entity", "2024 orders"}},
                    "error bad_name: \"2024 orders\" cannot be used as a name"},
        RefusalCase{"sqlite_name", "sqlite_stat.csv", "name\nA\n", Json::object(),
                    "error bad_name: \"sqlite_stat\" cannot be used as a name"},
        RefusalCase{"no_columns", "customers.csv", "colour\nred\n", Json::object(),
                    "error no_columns: no column of customers.csv names a field of customer (name, "
                    "email, phone, region, tier); add_fields adds them"},
        RefusalCase{"no_rows", "invoices.csv", "number,customer\n,Acme\n,Acme\n", Json::object(),
                    "error no_rows: no row could be imported; row 2: an invoice needs at least "
                    "one line; row 3: an invoice needs at least one line"},
        RefusalCase{"no_rows_takes_back_added_fields", "invoices.csv",
                    "customer,colour\nAcme,red\n", Json{{"add_fields", "yes"}},
                    "error no_rows: no row could be imported; row 2: an invoice needs at least "
                    "one line"},
        RefusalCase{"line_record", "invoice_lines.csv", "description\nBolts\n", Json::object(),
                    "error line_record: invoice_line rows belong to a invoice; import into "
                    "invoice"},
        RefusalCase{"empty_existing", "customers.csv", "", Json::object(),
                    "error bad_csv: the file is empty"},
        RefusalCase{"header_only_existing", "customers.csv", "name\n", Json::object(),
                    "error bad_csv: the file has a header and no rows"},
        RefusalCase{"empty_new", "suppliers.csv", "\n\n", Json::object(),
                    "error bad_csv: the file is empty"},
        RefusalCase{"header_only_new", "suppliers.csv", "name,city\n", Json::object(),
                    "error bad_csv: the file has a header and no rows"},
        RefusalCase{"operation_refused_halfway", "receipts.csv", "number,amount\n2024-01-02,5\n",
                    Json{{"kind", "document"}},
                    "error name_taken: receipt.number is already in use"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) {
      return std::string(info.param.label);
    });

class ImportLimitsTest : public DataTest {};

TEST_F(ImportLimitsTest, FiftyMegabytesAreReadOneByteMoreIsTooBig) {
  const std::size_t limit = 52428800;
  std::string text = "name\n";
  text.resize(limit, 'a');
  const std::string exact = writeFile("exact.csv", text);
  text.push_back('a');
  const std::string over = writeFile("over.csv", text);
  Data data(*_app);
  EXPECT_EQ(data.readCsv(exact).size(), limit);
  try {
    (void)data.readCsv(over);
    ADD_FAILURE() << "read a file over the limit";
  } catch (const OpError& error) {
    EXPECT_EQ(error.text(), "error too_big: over.csv is over 50 MB");
  }
}

TEST_F(ImportLimitsTest, NamesComeFromTheFileOrTheGivenName) {
  Data data(*_app);
  EXPECT_EQ(data.importName("/x/Customers.csv", std::nullopt), "customer");
  EXPECT_EQ(data.importName("/x/a.csv", "Order Lines"), "order_line");
}

TEST_F(ImportLimitsTest, ANewEntityRowFailingForAnotherReasonLeavesNothing) {
  const std::string path = writeFile("suppliers.csv", "name\nAnn\nBob\n");
  internals::appDatabase(*_app).exec(
      "CREATE TRIGGER test_full AFTER INSERT ON _cv_events WHEN NEW.entity = 'supplier' AND "
      "NEW.record = 2 BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  const std::string before = dump();
  const std::int64_t version = _app->loadedVersion();
  EXPECT_THROW(run("import_csv", Json{{"path", path}}), base::SqliteError);
  EXPECT_TRUE(dump() == before);
  EXPECT_EQ(_app->loadedVersion(), version);
  EXPECT_EQ(_app->model().entity("supplier"), nullptr);
}

}  // namespace
}  // namespace corvanta::testing
