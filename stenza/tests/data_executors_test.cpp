/*
 * Runs the list, field and date executors through tables of configurations and compares each
 * outcome as one line of text. A row gives a name, the node's config, the workflow inputs and the
 * expected line, which reads either "completed", the handle and the output JSON, or "failed", the
 * error kind and the message. Rows go through runDataTable, which adds the same step outputs for
 * all of them, so templates can draw on inputs, on steps and, in list executors, on the current
 * item. Results that depend on the current time or the local zone need a manual clock or a scoped
 * time zone set up before the table runs.
 */
#include <gtest/gtest.h>

#include "base/clock.h"
#include "stenza/builtin_executors.h"
#include "support/executor_runs.h"
#include "support/scoped_time_zone.h"

namespace stenza {
namespace {

using base::Json;
using testing::ExecutorCase;

// Step outputs every table runs over.
Json calcOutputs() { return Json{{"calc", Json{{"value", 12.5}}}}; }

// The clock is optional because just the `now` operation of the date executor needs a fixed time
// here. It is passed as a plain pointer, so the caller's clock has to stay alive until the table
// has run.
void runDataTable(const NodeExecutorPtr& executor, const std::vector<ExecutorCase>& cases,
                  base::Clock* clock = nullptr) {
  testing::runTable(executor, cases, calcOutputs(), clock);
}

// The quantities 2, 0 and 5 are picked to tell results apart: a "greater than 0" filter must drop
// the middle item, so an executor that merely cuts the list at one end would fail, and the sum is
// 7 while the count is 3.
Json qtyItems() {
  return Json::parse(R"([{"id": "a", "qty": 2}, {"id": "b", "qty": 0}, {"id": "c", "qty": 5}])");
}

// A template that makes up the whole string keeps the type of its value, so `total` is the number
// 12.5, while a template inside other text is rendered into it and gives the string "Total: 12.5".
// An empty list for "fields" is refused with the same message as a missing one. The expected JSON
// also fixes the key order: `total` stays before `note`, as configured.
TEST(SetExecutorTest, Table) {
  runDataTable(makeSetExecutor(),
               {
                   {"fields",
                    Json{{"fields", Json{{"total", "${steps.calc.value}"},
                                         {"note", "Total: ${steps.calc.value}"}}}},
                    {},
                    R"(completed default {"total":12.5,"note":"Total: 12.5"})"},
                   {"no fields",
                    Json::object(),
                    {},
                    "failed invalidConfig SET requires a \"fields\" map config"},
                   {"list",
                    Json{{"fields", Json::array()}},
                    {},
                    "failed invalidConfig SET requires a \"fields\" map config"},
               });
}

// The predicate is evaluated once per item with `item` and a zero-based `index`, so `${index} >=
// 2` keeps just the third of three items. An item without the field yields null, and comparing
// null with 0 fails the whole node instead of dropping that item; the message names it by the same
// zero-based index.
TEST(FilterExecutorTest, Table) {
  // The order of checks shows in the last rows. Text for "items" is reported although the
  // predicate is missing too, so the list is checked first. A missing predicate is an error even
  // for an empty list, but a predicate of "x" passes there because it is not evaluated without
  // items.
  runDataTable(makeFilterExecutor(),
               {
                   {"keeps", Json{{"items", "${inputs.items}"}, {"predicate", "${item.qty} > 0"}},
                    Json{{"items", qtyItems()}},
                    R"(completed default {"results":[{"id":"a","qty":2},{"id":"c","qty":5}]})"},
                   {"index and inputs",
                    Json{{"items", "${inputs.items}"}, {"predicate", "${index} >= ${inputs.from}"}},
                    Json{{"items", qtyItems()}, {"from", 2}},
                    R"(completed default {"results":[{"id":"c","qty":5}]})"},
                   {"missing field",
                    Json{{"items", Json::parse(R"([{"qty": 1}, {"id": "x"}])")},
                         {"predicate", "${item.qty} > 0"}},
                    {},
                    "failed invalidInput FILTER predicate failed for item 1: Operator > requires "
                    "numbers, got null and 0"},
                   {"empty list skips predicate",
                    Json{{"items", Json::array()}, {"predicate", "x"}},
                    {},
                    R"(completed default {"results":[]})"},
                   {"items not list",
                    Json{{"items", "${inputs.none}"}, {"predicate", "true"}},
                    {},
                    "failed invalidInput FILTER \"items\" must resolve to a list (got null)"},
                   {"items before predicate",
                    Json{{"items", "text"}},
                    {},
                    "failed invalidInput FILTER \"items\" must resolve to a list (got string)"},
                   {"no predicate",
                    Json{{"items", Json::array()}},
                    {},
                    "failed invalidConfig FILTER requires a non-empty \"predicate\" string"},
               });
}

TEST(SortExecutorTest, Table) {
  // Null ranks below any text, so it comes first in ascending order and last in descending order.
  Json names = Json::parse(R"([{"name": "b"}, {"name": null}, {"name": "a"}])");
  // Items x and z share the key 1 and must keep their input order in both directions. Descending
  // therefore gives x, z, y; simply reversing the ascending result y, x, z would give z, x, y and
  // break the rule.
  Json ties = Json::parse(R"([{"k": 1, "id": "x"}, {"k": 0, "id": "y"}, {"k": 1, "id": "z"}])");
  // Numeric order puts 9 before 10, while text order puts "10" before "9" because it compares the
  // first digits. The row with a blank before the template turns the keys into text, " 9" and "
  // 10", and so expects the opposite order from the plain numeric row.
  Json numbers = Json::parse(R"([{"n": 9}, {"n": 10}])");
  // Text keys are ordered by UTF-16 code units, not by UTF-8 bytes or code points. In the last row
  // U+1F600 is stored as a surrogate pair starting with D83D, which is less than FF61, so it sorts
  // first. Its UTF-8 form starts with F0 and the other character's with EF, so a plain byte
  // comparison of std::string would turn the two around. Keys of different types, such as "x" and
  // 1, are an error rather than being ranked by type.
  runDataTable(
      makeSortExecutor(),
      {
          {"desc nulls last",
           Json{{"items", names}, {"key", "${item.name}"}, {"direction", "desc"}},
           {},
           R"(completed default {"results":[{"name":"b"},{"name":"a"},{"name":null}]})"},
          {"asc nulls first",
           Json{{"items", names}, {"key", "${item.name}"}},
           {},
           R"(completed default {"results":[{"name":null},{"name":"a"},{"name":"b"}]})"},
          {"stable asc",
           Json{{"items", ties}, {"key", "${item.k}"}},
           {},
           R"(completed default {"results":[{"k":0,"id":"y"},{"k":1,"id":"x"},{"k":1,"id":"z"}]})"},
          {"stable desc",
           Json{{"items", ties}, {"key", "${item.k}"}, {"direction", "desc"}},
           {},
           R"(completed default {"results":[{"k":1,"id":"x"},{"k":1,"id":"z"},{"k":0,"id":"y"}]})"},
          {"numbers",
           Json{{"items", numbers}, {"key", "${item.n}"}},
           {},
           R"(completed default {"results":[{"n":9},{"n":10}]})"},
          {"leading blank sorts text",
           Json{{"items", numbers}, {"key", " ${item.n}"}},
           {},
           R"(completed default {"results":[{"n":10},{"n":9}]})"},
          {"mixed",
           Json{{"items", Json::parse(R"([{"k": 1}, {"k": "x"}])")}, {"key", "${item.k}"}},
           {},
           "failed invalidInput SORT key comparison failed: cannot compare string vs integer "
           "(values: x, 1)"},
          {"direction",
           Json{{"items", numbers}, {"key", "${item.n}"}, {"direction", "up"}},
           {},
           "failed invalidConfig SORT \"direction\" must be \"asc\" or \"desc\" (got \"up\")"},
          {"no key",
           Json{{"items", numbers}},
           {},
           "failed invalidConfig SORT requires a non-empty \"key\" string"},
          {"utf16 order",
           Json{{"items", Json::parse("[{\"s\": \"\\uff61\"}, {\"s\": \"\\ud83d\\ude00\"}]")},
                {"key", "${item.s}"}},
           {},
           "completed default "
           "{\"results\":[{\"s\":\"\xf0\x9f\x98\x80\"},{\"s\":\"\xef\xbd\xa1\"}]}"},
      });
}

// The limit is read leniently: 2.7 is cut to 2, the text "2" counts as a number, and 0 or a
// negative value gives an empty list. A limit beyond the end returns the whole list. A value that
// cannot be read as an integer is an invalidConfig failure, and a missing one takes the same path,
// which is why its message shows "null".
TEST(LimitExecutorTest, Table) {
  Json items = Json::array({1, 2, 3});
  runDataTable(
      makeLimitExecutor(),
      {
          {"2.7", Json{{"items", items}, {"n", 2.7}}, {}, R"(completed default {"results":[1,2]})"},
          {"text",
           Json{{"items", items}, {"n", "2"}},
           {},
           R"(completed default {"results":[1,2]})"},
          {"-1", Json{{"items", items}, {"n", -1}}, {}, R"(completed default {"results":[]})"},
          {"0", Json{{"items", items}, {"n", 0}}, {}, R"(completed default {"results":[]})"},
          {"more",
           Json{{"items", items}, {"n", 10}},
           {},
           R"(completed default {"results":[1,2,3]})"},
          {"abc",
           Json{{"items", items}, {"n", "abc"}},
           {},
           "failed invalidConfig LIMIT \"n\" must be an integer (got \"abc\")"},
          {"missing",
           Json{{"items", items}},
           {},
           "failed invalidConfig LIMIT \"n\" must be an integer (got \"null\")"},
          {"items map",
           Json{{"items", Json::object()}, {"n", 1}},
           {},
           "failed invalidInput LIMIT \"items\" must resolve to a list (got map)"},
      });
}

// Empty lists are treated differently per operation: `sum` gives 0 and `last` gives null, but
// `min` has no value to return and fails with noMatch. Null is skipped by `concat`, so "a", null,
// 1 becomes "a1", yet `min` rejects it as not comparable with an integer. Integers and reals may
// be mixed: `max` over 3, 7.5 and 2 is 7.5, and a sum of integers alone stays an integer.
TEST(AggregateExecutorTest, Table) {
  // With "field" the template is applied to the items before they are combined, so `${item.qty}`
  // sums to 2 + 0 + 5 = 7. `count` still returns 3 when the field is missing from the items. A
  // "field" that is not text is refused even though the list is empty.
  runDataTable(
      makeAggregateExecutor(),
      {
          {"sum real",
           Json{{"items", Json::array({1, 2, 3.5})}, {"op", "sum"}},
           {},
           R"(completed default {"value":6.5})"},
          {"sum ints",
           Json{{"items", Json::array({1, 2})}, {"op", "sum"}},
           {},
           R"(completed default {"value":3})"},
          {"sum empty",
           Json{{"items", Json::array()}, {"op", "sum"}},
           {},
           R"(completed default {"value":0})"},
          {"sum text",
           Json{{"items", Json::array({1, "x"})}, {"op", "sum"}},
           {},
           "failed invalidInput AGGREGATE sum: non-numeric value encountered (x of type string)."},
          {"min empty",
           Json{{"items", Json::array()}, {"op", "min"}},
           {},
           "failed noMatch AGGREGATE min: undefined on empty input."},
          {"max mixed",
           Json{{"items", Json::array({3, "a"})}, {"op", "max"}},
           {},
           "failed invalidInput AGGREGATE: cannot compare integer vs string."},
          {"min null",
           Json{{"items", Json::array({3, nullptr})}, {"op", "min"}},
           {},
           "failed invalidInput AGGREGATE: cannot compare integer vs null."},
          {"max",
           Json{{"items", Json::array({3, 7.5, 2})}, {"op", "max"}},
           {},
           R"(completed default {"value":7.5})"},
          {"min text",
           Json{{"items", Json::array({"b", "a", "c"})}, {"op", "min"}},
           {},
           R"(completed default {"value":"a"})"},
          {"concat",
           Json{{"items", Json::array({"a", nullptr, 1})}, {"op", "concat"}},
           {},
           R"(completed default {"value":"a1"})"},
          {"count with field",
           Json{{"items", qtyItems()}, {"op", "count"}, {"field", "${item.missing}"}},
           {},
           R"(completed default {"value":3})"},
          {"sum field",
           Json{{"items", qtyItems()}, {"op", "sum"}, {"field", "${item.qty}"}},
           {},
           R"(completed default {"value":7})"},
          {"first",
           Json{{"items", qtyItems()}, {"op", "first"}, {"field", "${item.id}"}},
           {},
           R"(completed default {"value":"a"})"},
          {"last empty",
           Json{{"items", Json::array()}, {"op", "last"}},
           {},
           R"(completed default {"value":null})"},
          {"op missing",
           Json{{"items", Json::array()}},
           {},
           "failed invalidConfig AGGREGATE \"op\" must be one of: sum, min, max, count, concat, "
           "first, last (got \"null\")"},
          {"op avg",
           Json{{"items", Json::array()}, {"op", "avg"}},
           {},
           "failed invalidConfig AGGREGATE \"op\" must be one of: sum, min, max, count, concat, "
           "first, last (got \"avg\")"},
          {"field not text",
           Json{{"items", Json::array()}, {"op", "sum"}, {"field", 3}},
           {},
           "failed invalidConfig AGGREGATE \"field\" must be a template string if present"},
      });
}

TEST(DateTimeExecutorTest, Table) {
  // This instant is 2023-11-14T22:13:20.123Z, which the `now` rows expect. With the offset -05:30
  // it reads 16:43:20 on the same day, and with +02:00 it is 00:13:20 on the next day, so the date
  // has to move along with the hour.
  base::ManualClock clock(base::fromUnixMillis(1'700'000'000'123));
  // A difference is compareTo minus base, cut toward zero: 36 hours are 1 day forward and -1 day
  // back, where rounding down would give -2. Amounts are cut the same way, so 2.9 weeks adds 14
  // days. Output has three fraction digits, or six when microseconds are present. The parse
  // error's position counts from 0: in "9 Marsh 2024" the "s" that does not fit is at 5. The huge
  // amount still fits a signed 64-bit integer, so it is the result that overflows, and that must
  // be reported as a failure.
  runDataTable(
      makeDateTimeExecutor(),
      {
          {"diff",
           Json{{"op", "diff"},
                {"base", "2024-01-01T00:00:00Z"},
                {"compareTo", "2024-01-02T12:00:00Z"},
                {"unit", "days"}},
           {},
           R"(completed default {"value":1})"},
          {"diff back",
           Json{{"op", "diff"},
                {"base", "2024-01-02T12:00:00Z"},
                {"compareTo", "2024-01-01T00:00:00Z"},
                {"unit", "days"}},
           {},
           R"(completed default {"value":-1})"},
          {"diff offsets",
           Json{{"op", "diff"},
                {"base", "2024-01-01T00:00:00+02:00"},
                {"compareTo", "20240101T000000Z"},
                {"unit", "minutes"}},
           {},
           R"(completed default {"value":120})"},
          {"add",
           Json{{"op", "add"}, {"base", "2024-03-09T12:00:00Z"}, {"amount", 1}, {"unit", "days"}},
           {},
           R"(completed default {"value":"2024-03-10T12:00:00.000Z"})"},
          {"subtract micro",
           Json{{"op", "subtract"},
                {"base", "2024-03-09 12:00:00.5Z"},
                {"amount", "${inputs.n}"},
                {"unit", "ms"}},
           Json{{"n", "1"}}, R"(completed default {"value":"2024-03-09T12:00:00.499Z"})"},
          {"add micros kept",
           Json{{"op", "add"},
                {"base", "2024-03-09T12:00:00.000250Z"},
                {"amount", 2.9},
                {"unit", "weeks"}},
           {},
           R"(completed default {"value":"2024-03-23T12:00:00.000250Z"})"},
          {"amount bad",
           Json{{"op", "add"},
                {"base", "2024-03-09T12:00:00Z"},
                {"amount", "two"},
                {"unit", "days"}},
           {},
           "failed invalidInput DATE_TIME \"amount\" must be an integer (got \"two\")"},
          {"amount missing",
           Json{{"op", "add"}, {"base", "2024-03-09T12:00:00Z"}, {"unit", "days"}},
           {},
           "failed invalidConfig DATE_TIME requires \"amount\""},
          {"unit",
           Json{{"op", "add"}, {"base", "2024-03-09T12:00:00Z"}, {"amount", 1}, {"unit", "months"}},
           {},
           "failed invalidConfig DATE_TIME \"unit\" must be one of: ms, seconds, minutes, hours, "
           "days, weeks (got \"months\")"},
          {"unit missing",
           Json{{"op", "diff"}, {"base", "2024-03-09"}, {"compareTo", "2024-03-10"}},
           {},
           "failed invalidConfig DATE_TIME \"unit\" must be one of: ms, seconds, minutes, hours, "
           "days, weeks (got \"null\")"},
          {"base missing",
           Json{{"op", "add"}},
           {},
           "failed invalidConfig DATE_TIME requires \"base\" (ISO-8601 string)"},
          {"base bad",
           Json{{"op", "format"}, {"base", "yesterday"}, {"format", "y"}},
           {},
           "failed invalidInput \"base\" is not a valid ISO-8601 string: \"yesterday\""},
          {"op",
           Json{{"op", "shift"}},
           {},
           "failed invalidConfig DATE_TIME \"op\" must be one of: now, parse, format, add, "
           "subtract, diff (got \"shift\")"},
          {"op missing",
           Json::object(),
           {},
           "failed invalidConfig DATE_TIME \"op\" must be one of: now, parse, format, add, "
           "subtract, diff (got \"null\")"},
          {"now",
           Json{{"op", "now"}},
           {},
           R"(completed default {"value":"2023-11-14T22:13:20.123Z"})"},
          {"now offset",
           Json{{"op", "now"}, {"tz", "-05:30"}},
           {},
           R"(completed default {"value":"2023-11-14T16:43:20.123-05:30"})"},
          {"now plus",
           Json{{"op", "now"}, {"tz", "+02:00"}},
           {},
           R"(completed default {"value":"2023-11-15T00:13:20.123+02:00"})"},
          {"now zone name",
           Json{{"op", "now"}, {"tz", "Europe/Paris"}},
           {},
           "failed invalidConfig \"tz\" must be \"UTC\" or a fixed offset like \"+02:00\" (got "
           "\"Europe/Paris\"). Full IANA timezone names are out of scope."},
          {"format",
           Json{{"op", "format"},
                {"base", "2024-03-09T12:05:00Z"},
                {"format", "EEEE d MMMM yyyy HH:mm"}},
           {},
           R"(completed default {"value":"Saturday 9 March 2024 12:05"})"},
          {"format missing",
           Json{{"op", "format"}, {"base", "2024-03-09T12:05:00Z"}},
           {},
           "failed invalidConfig DATE_TIME format requires \"format\""},
          {"parse",
           Json{{"op", "parse"}, {"input", "9 March 2024 12:05"}, {"format", "d MMMM yyyy HH:mm"}},
           {},
           R"(completed default {"value":"2024-03-09T12:05:00.000Z"})"},
          {"parse fails",
           Json{{"op", "parse"}, {"input", "9 Marsh 2024"}, {"format", "d MMMM yyyy"}},
           {},
           "failed invalidInput DATE_TIME parse: could not read \"9 Marsh 2024\" with the pattern "
           "\"d MMMM yyyy\" (stopped at position 5)"},
          {"parse no input",
           Json{{"op", "parse"}, {"format", "y"}},
           {},
           "failed invalidConfig DATE_TIME parse requires \"input\""},
          {"parse no format",
           Json{{"op", "parse"}, {"input", "2024"}},
           {},
           "failed invalidConfig DATE_TIME parse requires \"format\""},
          {"far years",
           Json{
               {"op", "add"}, {"base", "9999-12-31T23:59:59Z"}, {"amount", 1}, {"unit", "seconds"}},
           {},
           R"(completed default {"value":"+010000-01-01T00:00:00.000Z"})"},
          {"out of range",
           Json{{"op", "add"},
                {"base", "2024-01-01T00:00:00Z"},
                {"amount", 9000000000000000000},
                {"unit", "weeks"}},
           {},
           "failed invalidInput DATE_TIME add: the result is out of range"},
      },
      &clock);
}

TEST(DateTimeExecutorTest, LocalTimesFormatInTheirZoneAndAddAsUtc) {
  // Must be set before the table runs, since a base without an offset is read in this zone. On 9
  // March it is still at winter time, one hour ahead of UTC.
  testing::ScopedTimeZone zone("Europe/Berlin");
  // Formatting keeps the zone of its input: both the local 12:05 and the UTC 12:05 print as 12:05,
  // where converting the latter to local time would print 13:05. Adding answers in UTC instead;
  // the amount of 0 leaves just that conversion visible, 12:05 local becoming 11:05Z.
  runDataTable(
      makeDateTimeExecutor(),
      {
          {"format local",
           Json{{"op", "format"}, {"base", "2024-03-09T12:05:00"}, {"format", "HH:mm"}},
           {},
           R"(completed default {"value":"12:05"})"},
          {"format utc",
           Json{{"op", "format"}, {"base", "2024-03-09T12:05:00Z"}, {"format", "HH:mm"}},
           {},
           R"(completed default {"value":"12:05"})"},
          {"add local",
           Json{{"op", "add"}, {"base", "2024-03-09T12:05:00"}, {"amount", 0}, {"unit", "ms"}},
           {},
           R"(completed default {"value":"2024-03-09T11:05:00.000Z"})"},
      });
}

}  // namespace
}  // namespace stenza
