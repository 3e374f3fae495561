/*
 * Checks how a summary, a figure over an entity's records that may be split into groups, is read,
 * stored, answered, changed, refused and removed. The first tests call readMeasure directly with
 * the wordings a measure may have. The others send set_summary or set_field through the engine
 * against a small order table and compare the answer text, then the model, the last recorded call
 * or the journal. The rows are put in with plain SQL, so the figures in the expected answers can
 * be worked out from that insert.
 */
#include "corvanta_core/ops/summary_ops.h"

#include <gtest/gtest.h>

#include "corvanta_core/testing/app_internals.h"
#include "engine_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

// Function words match whatever their case, and several words lead to one function: latest reads
// as Max, lowest as Min, how many as Count. The expression is what remains after the word, an "of"
// or the brackets. Outer blanks are cut and inner ones kept, so "Total of qty * price" gives "qty
// * price". count(*) yields no expression at all.
TEST(ReadMeasureTest, FunctionWordsAndExpressions) {
  const struct {
    const char* text;
    Measure measure;
  } cases[] = {
      {"sum of total", {SummaryFn::Sum, "total"}},
      {"sum total", {SummaryFn::Sum, "total"}},
      {"sum(total)", {SummaryFn::Sum, "total"}},
      {"how many", {SummaryFn::Count, std::nullopt}},
      {"How Many", {SummaryFn::Count, std::nullopt}},
      {"count(*)", {SummaryFn::Count, std::nullopt}},
      {"count", {SummaryFn::Count, std::nullopt}},
      {"average price", {SummaryFn::Avg, "price"}},
      {"latest(due)", {SummaryFn::Max, "due"}},
      {"Total of qty * price", {SummaryFn::Sum, "qty * price"}},
      {"lowest ( price )", {SummaryFn::Min, "price"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readMeasure(c.text), c.measure) << c.text;
  }
}

TEST(ReadMeasureTest, UnknownFunctionsAreRefused) {
  // The text has to fit as a whole: "how many" is a count, but "how many orders" is refused for
  // its extra word. Empty text is refused here as well, whereas set_summary takes an empty measure
  // as the wish to remove the summary.
  for (const char* text : {"median(total)", "", "42", "how many orders"}) {
    try {
      readMeasure(text);
      // Reached only when nothing was thrown. Without it an accepted text would pass unnoticed,
      // because the other checks sit in the catch block.
      ADD_FAILURE() << text;
    } catch (const OpError& e) {
      EXPECT_EQ(e.code(), "bad_measure");
      EXPECT_EQ(e.message(),
                std::string("measure is count, or sum, avg, min or max of a field, e.g. "
                            "sum(total); not \"") +
                    text + "\"");
    }
  }
}

// An order document (number, date, total in money, urgent, customer link,
// states) with four records, and a customer master with a date field.
class SetSummaryTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The customer has to exist before set_ref links to it, and the insert comes last because it
    // names columns that the calls before it add.
    applyOk("set_entity", Json{{"name", "customer"}, {"kind", "master"}});
    applyOk("set_field", Json{{"entity", "customer"}, {"name", "joined"}, {"type", "date"}});
    applyOk("set_entity", Json{{"name", "order"}, {"kind", "document"}});
    applyOk("set_field", Json{{"entity", "order"}, {"name", "total"}, {"type", "money"}});
    applyOk("set_field", Json{{"entity", "order"}, {"name", "note"}, {"type", "text"}});
    applyOk("set_field", Json{{"entity", "order"}, {"name", "urgent"}, {"type", "boolean"}});
    applyOk("set_ref", Json{{"from", "order"}, {"to", "customer"}, {"name", "customer"}});
    applyOk("set_states", Json{{"entity", "order"}, {"states", "open, done"}});
    // Money is stored in hundredths, so a total of 1250 means 12.50. The NULLs serve the edge
    // cases: urgent is unset in row 2, total and status in row 4. The table name is quoted because
    // ORDER is an SQL keyword.
    internals::appDatabase(*_app).exec(
        "INSERT INTO \"order\" (number, date, total, urgent, status) VALUES "
        "(1, '2026-01-03', 1250, 1, 'open'), (2, '2026-01-20', 500, NULL, 'done'), "
        "(3, '2026-02-07', 2000, 0, 'done'), (4, '2026-03-01', NULL, 1, NULL)");
  }
  // The tests look a summary up again after each operation and do not hold the pointer across a
  // change of the model.
  const Summary* summary(const char* name) { return _app->model().summary(name); }
};

TEST_F(SetSummaryTest, AnUngroupedSummaryAnswersItsFigure) {
  // 1250 + 500 + 2000 is 3750 hundredths, shown as 37.50; the NULL total of row 4 adds nothing.
  EXPECT_EQ(applyOk("set_summary",
                    Json{{"name", "Revenue"}, {"measure", "sum of total"}, {"of", "orders"}}),
            "ok summary revenue: sum(total) of order (= 37.50)");
  // The recorded call holds the settled form, not what was typed: "of" became entity, "orders"
  // became order, and the keys left out are written with their defaults.
  EXPECT_EQ(lastCall(),
            "set_summary {\"name\":\"revenue\",\"entity\":\"order\",\"measure\":\"sum(total)\","
            "\"group_by\":\"\",\"filter\":\"\",\"chart\":\"number\"}");
  // value and where are other keys for measure and filter. Only rows 1 and 4 have urgent set to 1;
  // the 0 and the NULL both fail the condition, which leaves 2.
  EXPECT_EQ(applyOk("set_summary", Json{{"name", "orders"},
                                        {"value", "how many"},
                                        {"entity", "order"},
                                        {"where", "urgent"}}),
            "ok summary orders: count of order; when urgent (= 2)");
  // (1 + 2 + 3 + 4) / 4 is 2.5, so an average of whole numbers needs a decimal result.
  EXPECT_EQ(
      applyOk("set_summary",
              Json{{"name", "avg_number"}, {"measure", "average number"}, {"entity", "order"}}),
      "ok summary avg_number: avg(number) of order (= 2.5)");
  EXPECT_EQ(summary("avg_number")->result, "decimal");
}

TEST_F(SetSummaryTest, AMoneySumOverNoRecordsIsZeroWithTheCurrency) {
  // SQL's sum over no rows is NULL, so the 0.00 expected here shows that the empty case is turned
  // into a zero amount.
  internals::appDatabase(*_app).exec("DELETE FROM \"order\"");
  EXPECT_EQ(applyOk("set_summary",
                    Json{{"name", "revenue"}, {"measure", "sum(total)"}, {"entity", "order"}}),
            "ok summary revenue: sum(total) of order (= 0.00)");
}

TEST_F(SetSummaryTest, GroupingTextsAndCharts) {
  // The first five texts all settle on month(date); a bare date field is grouped by month too. The
  // rows fall in January, February and March of one year, hence 3 months and 1 year. A NULL status
  // counts as a group next to open and done, but a NULL urgent does not add one to yes and no.
  const struct {
    Json group;
    const char* answer;
  } cases[] = {
      {"month(date)", "ok summary s: count of order; by month(date) (3 groups)"},
      {"date by month", "ok summary s: count of order; by month(date) (3 groups)"},
      {"month of date", "ok summary s: count of order; by month(date) (3 groups)"},
      {"monthly", "ok summary s: count of order; by month(date) (3 groups)"},
      {"date", "ok summary s: count of order; by month(date) (3 groups)"},
      {"year(date)", "ok summary s: count of order; by year(date) (1 group)"},
      {"status", "ok summary s: count of order; by status (3 groups)"},
      {"urgent", "ok summary s: count of order; by urgent (2 groups)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        applyOk(
            "set_summary",
            Json{{"name", "s"}, {"measure", "count"}, {"entity", "order"}, {"group_by", c.group}}),
        c.answer)
        << c.group;
    EXPECT_EQ(summary("s")->chart.text(), "bar");
    // An empty measure removes the summary, so each case creates s afresh and bar is the chart
    // picked for a new grouped summary, not one left from the case before.
    applyOk("set_summary", Json{{"name", "s"}, {"measure", ""}});
  }
}

TEST_F(SetSummaryTest, ChartsFollowTheGrouping) {
  applyOk("set_summary",
          Json{{"name", "s"}, {"measure", "count"}, {"entity", "order"}, {"chart", "Pie"}});
  // donut is read as pie. Without groups the summary falls back to number, and the note says why.
  const OpResult pie = apply("set_summary", Json{{"name", "s"}, {"chart", "donut"}});
  EXPECT_EQ(summary("s")->chart.text(), "number");
  EXPECT_EQ(pie.notes, std::vector<std::string>{
                           "pie needs groups; shown as a number until it has a group_by"});
  // A single number cannot show several groups, so kpi together with a grouping ends as a table.
  // Summary g below gets the same result when it is created with both at once.
  applyOk("set_summary", Json{{"name", "s"}, {"per", "status"}, {"chart", "kpi"}});
  EXPECT_EQ(summary("s")->chart.text(), "table");
  applyOk("set_summary", Json{{"name", "s"}, {"chart", "trend"}});
  EXPECT_EQ(summary("s")->chart.text(), "line");
  // Dropping the grouping turns the line back into a number. No note is expected, as this call
  // asked for no chart.
  const OpResult ungrouped = apply("set_summary", Json{{"name", "s"}, {"group_by", ""}});
  EXPECT_EQ(summary("s")->chart.text(), "number");
  EXPECT_TRUE(ungrouped.notes.empty());
  applyOk("set_summary", Json{{"name", "g"},
                              {"measure", "count"},
                              {"entity", "order"},
                              {"by", "status"},
                              {"chart", "number"}});
  EXPECT_EQ(summary("g")->chart.text(), "table");
}

TEST_F(SetSummaryTest, MovingASummaryReadsItsPartsOnTheNewEntity) {
  applyOk("set_summary", Json{{"name", "s"},
                              {"measure", "max(date)"},
                              {"entity", "order"},
                              {"group_by", "status"},
                              {"filter", "number > 1"}});
  // Only the entity is given, so the old measure and filter are read against customer, which has
  // no field they could use, and the move is refused.
  const OpResult moved = apply("set_summary", Json{{"name", "s"}, {"entity", "customer"}});
  EXPECT_EQ(moved.code, "bad_formula") << moved.text;
  // With a new measure and the filter cleared by "all", the move succeeds. The old grouping by
  // status does not block it: it is dropped and reported in a note. customer has no rows, so the
  // maximum is answered as 0.
  const OpResult kept = apply(
      "set_summary",
      Json{{"name", "s"}, {"entity", "customer"}, {"measure", "max(joined)"}, {"filter", "all"}});
  ASSERT_TRUE(kept.ok) << kept.text;
  EXPECT_EQ(kept.text, "ok summary s: max(joined) of customer (= 0)");
  EXPECT_EQ(kept.notes,
            std::vector<std::string>{"the grouping was on the other entity and was dropped"});
  EXPECT_FALSE(summary("s")->groupBy.has_value());
}

TEST_F(SetSummaryTest, RefusalsNameWhatIsWrong) {
  applyOk("set_summary", Json{{"name", "revenue"}, {"measure", "sum(total)"}, {"entity", "order"}});
  // Taken once revenue exists. The comparison after the loop then covers all refused calls
  // together.
  const std::string before = _app->model().toJsonText();
  const struct {
    Json args;
    const char* text;
  } cases[] = {
      {Json{{"measure", "count"}}, "error missing_argument: set_summary needs \"name\""},
      {Json{{"name", "x"}, {"measure", "count"}},
       "error missing_argument: set_summary needs \"entity\""},
      {Json{{"name", "1st"}}, "error bad_name: \"1st\" cannot be used as a name"},
      {Json{{"name", "gone"}, {"measure", ""}},
       "error unknown_summary: no summary \"gone\". summaries: revenue"},
      {Json{{"name", "order"}, {"entity", "order"}},
       "error name_taken: order is an entity; call the summary something else"},
      {Json{{"name", "x"}, {"entity", "order"}, {"measure", "median(total)"}},
       "error bad_measure: measure is count, or sum, avg, min or max of a field, e.g. "
       "sum(total); not \"median(total)\""},
      {Json{{"name", "x"}, {"entity", "order"}, {"measure", "sum(note)"}},
       "error bad_formula: sum needs numbers, not text"},
      {Json{{"name", "x"}, {"entity", "order"}, {"measure", "sum"}},
       "error bad_formula: sum needs something to take, e.g. sum(total)"},
      {Json{{"name", "x"}, {"entity", "order"}, {"group_by", "week(status)"}},
       "error not_a_date: order.status is status; a period groups a date field"},
      {Json{{"name", "x"}, {"entity", "order"}, {"group_by", "note"}},
       "error not_groupable: order.note is text; group by a choice, status, yes/no, link or date "
       "field"},
      {Json{{"name", "x"}, {"entity", "order"}, {"chart", "radar"}},
       "error bad_chart: chart is number, table, bar, line, pie, not \"radar\""},
      {Json{{"name", "x"}, {"entity", "order"}, {"filter", "total"}},
       "error bad_formula: a condition must be yes or no, such as total > 0; this one is "
       "money"},
      {Json{{"name", "x"}, {"entity", "nowhere"}},
       "error unknown_entity: no entity \"nowhere\". entities: customer, order"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(apply("set_summary", c.args).text, c.text) << c.args.dump();
  }
  EXPECT_EQ(_app->model().toJsonText(), before);
  EXPECT_EQ(applyOk("set_summary", Json{{"name", "revenue"}, {"metric", ""}}),
            "ok removed summary revenue");
  // revenue was the only summary, so after its removal the list in the message reads (none).
  EXPECT_EQ(apply("set_summary", Json{{"name", "x"}, {"measure", ""}}).text,
            "error unknown_summary: no summary \"x\". summaries: (none)");
}

TEST_F(SetSummaryTest, AChangeThatBreaksASummaryIsRefusedWhole) {
  applyOk("set_summary", Json{{"name", "revenue"}, {"measure", "sum(total)"}, {"entity", "order"}});
  applyOk("set_summary", Json{{"name", "per_day"},
                              {"measure", "count"},
                              {"entity", "order"},
                              {"group_by", "day(date)"}});
  const std::string before = _app->model().toJsonText();
  // Both refused changes must add nothing to this count; the removal of revenue between them is
  // the single row expected at the end.
  const std::int64_t journal = journalRows();
  const OpResult sum =
      apply("set_field", Json{{"entity", "order"}, {"name", "total"}, {"type", "text"}});
  EXPECT_EQ(sum.text,
            "error breaks_formula: summary revenue (sum(total)) would no longer work: sum needs "
            "numbers, not text");
  applyOk("set_summary", Json{{"name", "revenue"}, {"measure", ""}});
  // per_day counts records and takes no field in its measure, yet it still depends on date through
  // day(date), so changing that field's type is refused too.
  const OpResult group =
      apply("set_field", Json{{"entity", "order"}, {"name", "date"}, {"type", "text"}});
  EXPECT_EQ(group.text,
            "error breaks_formula: summary per_day (count) would no longer work: its group field "
            "is gone or can no longer group");
  EXPECT_EQ(journalRows(), journal + 1);
  // All four dates are still in place as text; the check of the field type below shows that the
  // model kept date as a date.
  EXPECT_EQ(count("SELECT count(*) FROM \"order\" WHERE typeof(date) = 'text'"), 4);
  EXPECT_NE(_app->model().toJsonText(), before);
  EXPECT_EQ(_app->model().entity("order")->field("date")->type, FieldType::Date);
}

}  // namespace
}  // namespace corvanta::testing
