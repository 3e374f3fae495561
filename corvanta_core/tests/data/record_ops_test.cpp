// find, add_record and use_pattern inside a batch of the person.

#include <gtest/gtest.h>

#include "corvanta_core/data/data.h"
#include "corvanta_core/records/records.h"
#include "data/data_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

// Runs data operations against an application seeded with one region and four customers, and
// compares the whole reply text, because that text is the operations' result. The table-driven
// suites feed one argument object to find, add_record or use_pattern, while the record reference
// tests call Data directly. The remaining tests look past the reply at events, batches, the loaded
// model and recorded questions. Where an operation is refused, the tests also compare state from
// before and after it, so a refusal that left something behind would fail.
class RecordOpsTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    insert("region", "name", "'North'");
    // The order fixes the ids the expectations rely on: Ann is 1, Annabel 2, Bolt 3 and "42" 4.
    // Ann is a prefix of Annabel to make partial matches ambiguous, and "42" is a title that also
    // reads as a number. Adding or reordering names changes the expected counts and ids below.
    for (const char* name : {"Ann", "Annabel", "Bolt", "42"}) {
      insert("customer", "name, region_id", std::string("'") + name + "', 1");
    }
  }
};

// The label becomes part of the test's name, so it has to be unique within its suite and made of
// letters, digits and underscores only.
struct FindCase {
  const char* label;
  Json args;
  const char* text;
};

class FindCases : public RecordOpsTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(FindCases, ListAndCount) {
  OpResult result = run("find", GetParam().args);
  EXPECT_EQ(result.text, GetParam().text);
  // Holds for the error cases too: a find must not report a change, whatever it answers.
  EXPECT_FALSE(result.changed);
}

// The second number in the heading counts the matches before the limit cuts the list: "Ann" with
// limit 1 matches Ann and Annabel, giving "1 of 2". A limit of 0 still lists one record, and a
// limit that is not a number falls back to a default that has room for all four. Rows come in
// title order, not id order, so #4 "42" stands before #1 Ann. The entity may be given in the
// plural, and the noun in the heading follows the total.
INSTANTIATE_TEST_SUITE_P(
    Find, FindCases,
    ::testing::Values(
        FindCase{"limit_zero_lists_one", Json{{"entity", "customers"}, {"limit", 0}},
                 "1 of 4 customers:\n#4 42: region North"},
        FindCase{"limit_text_lists_five", Json{{"entity", "customer"}, {"limit", "abc"}},
                 "4 of 4 customers:\n#4 42: region North\n#1 Ann: region North\n#2 Annabel: "
                 "region North\n#3 Bolt: region North"},
        FindCase{"condition_filters_and_counts",
                 Json{{"entity", "customer"}, {"where", "name = \"Bolt\""}},
                 "1 of 1 customer:\n#3 Bolt: region North"},
        FindCase{"text_searches", Json{{"entity", "customer"}, {"query", "Ann"}, {"limit", 1}},
                 "1 of 2 customers:\n#1 Ann: region North"},
        FindCase{"nothing_found", Json{{"entity", "customer"}, {"search", "zzz"}},
                 "no customers found"},
        FindCase{"missing_entity", Json::object(), "error missing_argument: find needs \"entity\""},
        FindCase{"unknown_entity", Json{{"entity", "spaceship"}},
                 "error unknown_entity: no entity \"spaceship\". entities: region, customer, "
                 "product, invoice, invoice_line, payment"}),
    [](const ::testing::TestParamInfo<FindCase>& info) { return std::string(info.param.label); });

// The 60 added regions and North from the set-up make 61 matches. The requested 80 is cut to 50,
// yet the heading still tells the full total.
TEST_F(RecordOpsTest, FindsAtMostFifty) {
  for (int i = 0; i < 60; ++i) insert("region", "name", "'R" + std::to_string(i) + "'");
  OpResult result = run("find", Json{{"entity", "region"}, {"limit", 80}});
  EXPECT_TRUE(result.text.starts_with("50 of 61 regions:\n")) << result.text.substr(0, 40);
}

struct RecordOfCase {
  const char* label;
  Json reference;
  std::string answer;
};

class RecordOfCases : public RecordOpsTest, public ::testing::WithParamInterface<RecordOfCase> {};

// A resolved id and a thrown OpError are both turned into text, so one table can hold successes
// and refusals alike.
TEST_P(RecordOfCases, Resolve) {
  Records records(*_app);
  const Entity customer = records.entity("customer");
  std::string answer;
  try {
    answer = std::to_string(Data::recordOf(records, customer, GetParam().reference));
  } catch (const OpError& error) {
    answer = error.text();
  }
  EXPECT_EQ(answer, GetParam().answer);
}

// An exact title wins over partial matches, in any case: "ann" gives 1 although Annabel contains
// it too. Without an exact title a single partial match is enough, so "bol" gives 3, but "an" fits
// two customers and is refused with both named. "#9" has no record behind it and is then tried as
// a title, which is why the error quotes it with its hash sign.
INSTANTIATE_TEST_SUITE_P(
    Find, RecordOfCases,
    ::testing::Values(
        RecordOfCase{"hash_id", "#3", "3"}, RecordOfCase{"plain_id", 2, "2"},
        RecordOfCase{"exact_title_any_case", "ann", "1"}, RecordOfCase{"one_candidate", "bol", "3"},
        RecordOfCase{"several", "an", "error ambiguous: \"an\" is 2 customers: Ann, Annabel"},
        RecordOfCase{"none", "Zed", "error no_such_record: no customer \"Zed\""},
        RecordOfCase{"empty", " ", "error missing_argument: say which customer, e.g. its title"},
        RecordOfCase{"number_without_record_is_a_title", "#9",
                     "error no_such_record: no customer \"#9\""}),
    [](const ::testing::TestParamInfo<RecordOfCase>& info) {
      return std::string(info.param.label);
    });

// Text is tried as a title before it is read as an id: "42" gives customer 4, whose title it is,
// while "2" gives id 2, since no customer has exactly that title. A whole number is returned
// unchecked, so 99 passes although no such customer exists. Blank text and null mean no link and
// give nullopt instead of an error.
TEST_F(RecordOpsTest, RefIdPrefersTitlesAndPassesWholeNumbersThrough) {
  Records records(*_app);
  const Field link = *records.entity("invoice").field("customer");
  EXPECT_EQ(Data::refId(records, link, "42"), 4);
  EXPECT_EQ(Data::refId(records, link, 3), 3);
  EXPECT_EQ(Data::refId(records, link, 99), 99);
  EXPECT_EQ(Data::refId(records, link, "2"), 2);
  EXPECT_EQ(Data::refId(records, link, " "), std::nullopt);
  EXPECT_EQ(Data::refId(records, link, nullptr), std::nullopt);
  try {
    (void)Data::refId(records, link, "Acme Ltd");
    // Reached only if refId returns normally; without it a missing exception would let the test
    // pass unnoticed.
    ADD_FAILURE();
  } catch (const OpError& error) {
    EXPECT_EQ(
        error.text(),
        "error no_such_record: no customer \"Acme Ltd\"; add it first, or leave customer out");
  }
}

struct AddCase {
  const char* label;
  Json args;
  const char* text;
};

class AddCases : public RecordOpsTest, public ::testing::WithParamInterface<AddCase> {};

// The state is captured before the operation runs, so that a refused add can be shown to have left
// nothing behind, not even a half-written record.
TEST_P(AddCases, AddOneRecord) {
  const std::string before = dump();
  OpResult result = run("add_record", GetParam().args);
  EXPECT_EQ(result.text, GetParam().text);
  if (!result.ok) {
    // Compared as a bool so that a failure does not print two complete dumps.
    EXPECT_TRUE(dump() == before);
  }
}

// Field values may stand beside "entity", in an object under "values", or as JSON text, here under
// "data"; all three lead to the same add. Links are given by title in any case, so "north" is
// stored as region North. Each case gets a fresh fixture, which is why the invoice is numbered
// INV-0001. Its line has a quantity but no price, so the total is 0.00.
INSTANTIATE_TEST_SUITE_P(
    Add, AddCases,
    ::testing::Values(
        AddCase{"flat", Json{{"entity", "customer"}, {"name", "Cora"}, {"email", "c@x.com"}},
                "ok added customer Cora: email c@x.com"},
        AddCase{"under_values",
                Json{{"entity", "customer"}, {"values", {{"name", "Cora"}, {"region", "north"}}}},
                "ok added customer Cora: region North"},
        AddCase{"json_text", Json{{"entity", "customer"}, {"data", " {\"name\": \"Cora\"} "}},
                "ok added customer Cora"},
        AddCase{"bad_json_text", Json{{"entity", "customer"}, {"values", "{name: Cora"}},
                "error bad_argument: values must be a JSON object of field values, e.g. "
                "{\"name\": \"Ann\"}"},
        AddCase{"no_values", Json{{"entity", "customer"}, {"values", Json::object()}},
                "error missing_argument: add_record needs values, e.g. {\"name\": \"Ann\"}. "
                "fields: name, email, phone, region, tier"},
        AddCase{"unknown_field", Json{{"entity", "customer"}, {"colour", "red"}},
                "error unknown_field: no field \"colour\" on customer. fields: name, email, "
                "phone, region, tier"},
        AddCase{"unknown_link", Json{{"entity", "customer"}, {"name", "Cora"}, {"region", "Mars"}},
                "error no_such_record: no region \"Mars\"; add it first, or leave region out"},
        AddCase{"rule_refusal", Json{{"entity", "invoice"}, {"customer", "Bolt"}},
                "error refused: an invoice needs at least one line"},
        AddCase{"with_lines",
                Json{{"entity", "invoice"},
                     {"customer", "Bolt"},
                     {"lines", {{{"description", "Bolts"}, {"qty", 2}}}}},
                "ok added invoice INV-0001: date 2026-01-01, customer Bolt, total EUR 0.00"},
        AddCase{"lines_not_rows", Json{{"entity", "invoice"}, {"lines", "Bolts"}},
                "error bad_argument: lines must be a list of rows, each a map of field values, "
                "e.g. [{\"description\": \"Bolts\"}]"},
        AddCase{"line_entity", Json{{"entity", "invoice_line"}, {"description", "x"}},
                "error line_record: invoice_line rows belong to a invoice; add them in its lines"},
        AddCase{"computed", Json{{"entity", "invoice"}, {"number", 5}},
                "error computed: invoice.number is filled in by the app"},
        AddCase{"missing_file", Json{{"entity", "customer"}, {"name", "Cora"}, {"phone", "x"}},
                "ok added customer Cora: phone x"}),
    [](const ::testing::TestParamInfo<AddCase>& info) { return std::string(info.param.label); });

TEST_F(RecordOpsTest, AnAddedRecordFiresLikeAScreenSave) {
  // Counted first so that events already present do not matter; the add must contribute exactly
  // one.
  const std::int64_t before = count("SELECT count(*) FROM _cv_events");
  ASSERT_TRUE(run("add_record", Json{{"entity", "customer"}, {"name", "Cora"}}).ok);
  EXPECT_EQ(count("SELECT count(*) FROM _cv_events"), before + 1);
  EXPECT_EQ(count("SELECT count(*) FROM _cv_events WHERE entity = 'customer' AND fires = 1 AND "
                  "actor = 'human' AND event = 'created'"),
            1);
}

// The order matters: add_record fills the notes field that the set_field before it creates, so
// each operation has to see the model as the earlier ones left it.
TEST_F(RecordOpsTest, ABatchMixesModelAndDataOperations) {
  BatchResult batch = _app->applyAll(
      {OpCall{"set_field", Json{{"entity", "customer"}, {"name", "notes"}, {"type", "text"}}},
       OpCall{"add_record", Json{{"entity", "customer"}, {"name", "Cora"}, {"notes", "hi"}}},
       OpCall{"find", Json{{"entity", "customer"}, {"search", "Cora"}}}});
  // Asserted, not just expected, because results[1] is read below and would be out of range in a
  // shorter list.
  ASSERT_EQ(batch.results.size(), 3u);
  EXPECT_FALSE(batch.failedAt);
  EXPECT_EQ(batch.results[1].text, "ok added customer Cora: notes hi");
}

TEST_F(RecordOpsTest, AFailingDataOperationRollsTheBatchBack) {
  const std::string before = dump();
  BatchResult batch = _app->applyAll(
      {OpCall{"set_field", Json{{"entity", "customer"}, {"name", "notes"}, {"type", "text"}}},
       OpCall{"add_record", Json{{"entity", "customer"}, {"region", "Mars"}}}});
  // Counted from zero: the set_field at 0 succeeds, and the add at 1 fails because there is no
  // region Mars.
  EXPECT_EQ(batch.failedAt, 1u);
  EXPECT_TRUE(dump() == before);
  // The loaded model has to lose the field as well, or it would describe a column the rollback
  // took away.
  EXPECT_EQ(_app->model().entity("customer")->field("notes"), nullptr);
}

struct PatternCase {
  const char* label;
  Json args;
  const char* text;
};

class PatternCases : public RecordOpsTest, public ::testing::WithParamInterface<PatternCase> {};

// Like the add cases, a refused pattern must leave the dump as it was.
TEST_P(PatternCases, Expand) {
  const std::string before = dump();
  OpResult result = run("use_pattern", GetParam().args);
  EXPECT_EQ(result.text, GetParam().text);
  if (!result.ok) {
    EXPECT_TRUE(dump() == before);
  }
}

// A pattern can be asked for by an everyday word: "Customer" leads to contact and "invoice" to
// document. The given name is made singular and lower case, so "Clients" becomes client, and a
// document also brings a line entity named after it, here bill_line.
INSTANTIATE_TEST_SUITE_P(
    Pattern, PatternCases,
    ::testing::Values(
        PatternCase{"word_for_contact", Json{{"pattern", "Customer"}, {"name", "Clients"}},
                    "ok client: contact pattern (name, phone, email, address, notes)"},
        PatternCase{"word_for_document", Json{{"pattern", "invoice"}, {"name", "bill"}},
                    "ok bill: document pattern (number, date, lines, total, status); bill_line: "
                    "description, qty, unit_price, amount"},
        PatternCase{"unknown", Json{{"pattern", "spaceship"}, {"name", "x"}},
                    "error unknown_pattern: no pattern \"spaceship\". patterns: contact, "
                    "catalog, category, document, task, log"},
        PatternCase{"bad_name", Json{{"pattern", "task"}, {"name", "2024"}},
                    "error bad_name: \"2024\" cannot be used as a name"},
        PatternCase{"missing_name", Json{{"pattern", "task"}},
                    "error missing_argument: use_pattern needs \"name\""}),
    [](const ::testing::TestParamInfo<PatternCase>& info) {
      return std::string(info.param.label);
    });

}  // namespace
}  // namespace corvanta::testing

namespace corvanta::testing {
namespace {

TEST_F(RecordOpsTest, AConsentQuestionOfAFailedPatternStepOutlastsItsRollback) {
  ASSERT_TRUE(
      apply("set_field", Json{{"entity", "product"}, {"name", "active"}, {"type", "text"}}).ok);
  // The text value 'maybe' is in place before the pattern meets the existing active field, so
  // there is stored data at stake when it asks for consent.
  insert("product", "name, active", "'Bolt', 'maybe'");
  // Read after the set-up's own model change, so that only the pattern could move it.
  const std::int64_t version = _app->loadedVersion();
  OpResult result = run("use_pattern", Json{{"pattern", "product"}, {"name", "products"}});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.code, "needs_consent") << result.text;
  EXPECT_NE(result.text.find("The person has been asked in the app"), std::string::npos);
  // The question must still be there, unanswered, although the pattern's other work is undone;
  // otherwise the person would be told of a question that no longer exists.
  EXPECT_EQ(count("SELECT count(*) FROM _cv_asks WHERE actor = 'pattern:catalog' AND answer IS "
                  "NULL"),
            1);
  EXPECT_EQ(_app->loadedVersion(), version);
  EXPECT_EQ(_app->model().entity("product")->field("code"), nullptr);
}

}  // namespace
}  // namespace corvanta::testing
