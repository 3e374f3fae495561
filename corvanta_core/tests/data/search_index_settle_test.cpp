// The text indexes are settled after a write only when the model changed in
// it (or another writer's model was loaded): a write of records alone leaves
// the index to its triggers, and still finds what it wrote.

#include <gtest/gtest.h>

#include <string>

#include "corvanta_core/testing/app_internals.h"
#include "corvanta_core/testing/statement_trace.h"
#include "data/search_index_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

// A settling reads which text indexes are present, with a statement nothing
// else runs: how many of those a trace saw counts the settlings.
std::size_t settleChecks(const StatementTrace& trace) {
  return trace.containing("sql LIKE 'CREATE VIRTUAL TABLE%'");
}

struct SettleCase {
  const char* name;
  const char* op;
  // A file of that name is written first when `file` is set; its path
  // becomes the "path" argument.
  const char* file;
  const char* text;
  Json args;
  bool settles;
};

// Starts with the indexes settled and nothing owed: the shop's model is
// changed once through the engine.
class SettledFixture : public SearchIndexFixture {
 protected:
  void SetUp() override {
    SearchIndexFixture::SetUp();
    applyOk("set_field", Json{{"entity", "customer"}, {"name", "nickname"}});
  }
};

class SearchIndexSettleTest : public SettledFixture,
                              public ::testing::WithParamInterface<SettleCase> {};

TEST_P(SearchIndexSettleTest, OnlyAModelChangeSettlesTheIndexes) {
  const SettleCase& c = GetParam();
  ASSERT_TRUE(ready("customer"));
  Json args = c.args;
  if (c.file != nullptr) args["path"] = writeFile(c.file, c.text);
  const StatementTrace trace(internals::appDatabase(*_app).handle());
  const OpResult result = run(c.op, args);
  ASSERT_TRUE(result.ok) << result.text;
  EXPECT_EQ(settleChecks(trace) > 0, c.settles);
  // Written either way, and found through the index.
  EXPECT_TRUE(ready("customer"));
  EXPECT_EQ(search("customer", "zebulon").size(), 1u);
  checkIntegrity("customer");
}

INSTANTIATE_TEST_SUITE_P(
    Writes, SearchIndexSettleTest,
    ::testing::Values(SettleCase{"add_record", "add_record", nullptr, nullptr,
                                 Json{{"entity", "customer"}, {"name", "Zebulon"}}, false},
                      SettleCase{"import_rows", "import_csv", "people.csv",
                                 "name,email\nZebulon,z@x.org\n", Json{{"entity", "customer"}},
                                 false},
                      SettleCase{"import_rows_adding_a_field", "import_csv", "people.csv",
                                 "name,email,city\nZebulon,z@x.org,Oslo\n",
                                 Json{{"entity", "customer"}, {"add_fields", true}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

class SearchIndexSettleModelTest : public SettledFixture {
 protected:
  OpResult importRows(const std::string& text) {
    return run("import_csv", Json{{"path", writeFile("people.csv", text)}, {"entity", "customer"}});
  }
};

TEST_F(SearchIndexSettleModelTest, AModelOperationSettlesAndLaterRecordWritesDoNot) {
  const StatementTrace trace(internals::appDatabase(*_app).handle());
  ASSERT_TRUE(run("set_field", Json{{"entity", "customer"}, {"name", "city"}}).ok);
  const std::size_t checks = settleChecks(trace);
  EXPECT_GT(checks, 0);
  ASSERT_TRUE(importRows("name,city\nAnn,Oslo\n").ok);
  ASSERT_TRUE(importRows("name,city\nBo,Bergen\n").ok);
  EXPECT_EQ(settleChecks(trace), checks);
  EXPECT_TRUE(ready("customer"));
  EXPECT_EQ(search("customer", "osl").size(), 1u);
  checkIntegrity("customer");
}

TEST_F(SearchIndexSettleModelTest, AFailedModelOperationDoesNotSettle) {
  const StatementTrace trace(internals::appDatabase(*_app).handle());
  EXPECT_FALSE(
      run("set_field", Json{{"entity", "customer"}, {"name", "city"}, {"type", "bogus"}}).ok);
  EXPECT_EQ(settleChecks(trace), 0U);
}

TEST_F(SearchIndexSettleModelTest, AModelAnotherWriterStoredIsSettledByTheNextWrite) {
  // Another writer adds a searched column and the model that names it, and
  // leaves the index as it was.
  AppModel model = _app->model().clone();
  model.entity("customer")->fields.push_back(Field(model.newId("f"), "city", "text"));
  storeElsewhere(model, "ALTER TABLE customer ADD COLUMN city TEXT");
  const StatementTrace trace(internals::appDatabase(*_app).handle());
  ASSERT_TRUE(importRows("name,city\nAnn,Oslo\n").ok);
  const std::size_t checks = settleChecks(trace);
  EXPECT_GT(checks, 0);
  ASSERT_TRUE(importRows("name,city\nBo,Bergen\n").ok);
  EXPECT_EQ(settleChecks(trace), checks);
  EXPECT_TRUE(ready("customer"));
  EXPECT_EQ(search("customer", "osl").size(), 1u);
  checkIntegrity("customer");
}

}  // namespace
}  // namespace corvanta::testing
