// Cell readers: a field type, the column's cells and one cell in; the stored
// value or the refusal's reason out.
#include "corvanta_core/csv/cell_reader.h"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "csv/fixed_offset_zone.h"

namespace corvanta {
namespace {

using base::Json;

// The expected reason of a refusal. Its own type keeps it apart from a Json string in the variant,
// so a case cannot take a reason for a stored value.
struct Refused {
  std::string reason;
};

// One row of the table. The column holds views that own nothing; the rows fill it from string
// literals, which live as long as the program.
struct ReaderCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* label;
  std::string type;
  // The column's cells; the cell under test is read with this column.
  std::vector<std::string_view> column;
  std::string cell;
  std::variant<Json, Refused> expected;
};

// Holds what choice and status cells are checked against: a choice finds its options in the field,
// a status its states in the entity's flow.
Entity shopEntity() {
  Entity entity("e1", "item", "master", "name");
  Field stock("f1", "stock", "choice");
  stock.options = std::vector<std::string>{"in_stock", "out_of_stock"};
  entity.fields.push_back(stock);
  StatusFlow flow;
  flow.order = {"open", "done"};
  // States off the main order are accepted too: "On hold" is read as on_hold.
  flow.side = {"on_hold"};
  entity.states = flow;
  return entity;
}

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ReaderCase& c, std::ostream* out) { *out << c.label; }

class CellReaderTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(CellReaderTest, ReadsOrRefuses) {
  const ReaderCase& c = GetParam();
  const Entity entity = shopEntity();
  Field field("f9", "value", c.type);
  // A field built from the type alone has no options, so a choice case takes the entity's stock
  // field instead.
  if (field.type == FieldType::Choice) field = *entity.field("stock");
  const fakes::FixedOffsetZone zone(std::chrono::minutes(120));
  // The column settles what a cell means before any cell is read. With 15 and 20 in it, percents
  // are whole numbers and 15 gives 0.15; with 0.15 and 0.2 they are fractions and stay. A cell
  // with a percent sign is divided by 100 anyway and has no say for the others: next to 150%, 0.5
  // stays 0.5.
  const CellReader reader = cellReader(field, c.column, entity, zone);
  // get_if gives null when the row expects a refusal, which leads on to the try block.
  if (const Json* value = std::get_if<Json>(&c.expected)) {
    EXPECT_EQ(reader(c.cell), *value) << c.label;
    return;
  }
  try {
    const Json got = reader(c.cell);
    // Reached only when the reader returned a value where it should have thrown; the value is
    // printed to show what was misread.
    ADD_FAILURE() << c.label << " read " << got.dump();
  } catch (const FormatRefusal& refusal) {
    EXPECT_EQ(refusal.reason(), std::get<Refused>(c.expected).reason) << c.label;
  }
}

// In the date rows, 13/04/2024 proves day first for its column, so 03/04/2024 is 3 April;
// 04/13/2024 proves month first, so 04/03/2024 is 3 April as well. A date field drops the time
// without shifting the day, and a datetime field given only a slash date keeps it as a plain date.
// The same oversized digits are "not a number" for money but "not a whole number" for an integer.
// Choices and states match whatever the case, with a blank standing for an underscore.
const ReaderCase kReaderCases[] = {
    {"money_currency", "money", {}, "R 1,250.50", Json(125050)},
    {"money_parentheses", "money", {}, "(45.00)", Json(-4500)},
    {"money_minus_before_mark", "money", {}, "-R 5", Json(-500)},
    {"money_minus_after_mark", "money", {}, "R-5", Json(-500)},
    {"money_trailing_code", "money", {}, "12 EUR", Json(1200)},
    {"money_half_cent_up", "money", {}, "0.285", Json(29)},
    {"money_date_refused", "money", {}, "2024-05-01", Refused{"not a number"}},
    {"money_range_refused", "money", {}, "5-3", Refused{"not a number"}},
    {"money_point_thousands_refused", "money", {}, "1.234,50", Refused{"not a number"}},
    {"money_too_large", "money", {}, "99999999999999999999", Refused{"not a number"}},
    {"integer_from_real", "integer", {}, "3.0", Json(3)},
    {"integer_fraction", "integer", {}, "3.5", Refused{"not a whole number"}},
    {"integer_blank_thousands", "integer", {}, "1 234", Json(1234)},
    {"integer_word", "integer", {}, "three", Refused{"not a number"}},
    {"integer_too_large", "integer", {}, "99999999999999999999", Refused{"not a whole number"}},
    {"decimal", "decimal", {}, "1,234.5", Json(1234.5)},
    {"decimal_whole", "decimal", {}, "7", Json(7.0)},
    {"decimal_refused", "decimal", {}, "abc", Refused{"not a number"}},
    {"percent_whole_column", "percent", {"15", "20"}, "15", Json(0.15)},
    {"percent_whole_column_2", "percent", {"15", "20"}, "20", Json(0.2)},
    {"percent_fraction_column", "percent", {"0.15", "0.2"}, "0.15", Json(0.15)},
    {"percent_sign", "percent", {"0.15", "15%"}, "15%", Json(0.15)},
    {"percent_sign_ignored_for_column", "percent", {"0.5", "150%"}, "0.5", Json(0.5)},
    {"percent_refused", "percent", {}, "lots", Refused{"not a number"}},
    {"boolean_x", "boolean", {}, "X", Json(true)},
    {"boolean_off", "boolean", {}, "Off", Json(false)},
    {"boolean_one", "boolean", {}, "1", Json(true)},
    {"boolean_maybe", "boolean", {}, "maybe", Refused{"not yes or no"}},
    {"date_iso", "date", {}, "2024-02-29", Json("2024-02-29")},
    {"date_day_first", "date", {"03/04/2024", "13/04/2024"}, "03/04/2024", Json("2024-04-03")},
    {"date_day_first_2", "date", {"03/04/2024", "13/04/2024"}, "13/04/2024", Json("2024-04-13")},
    {"date_month_first", "date", {"04/13/2024", "04/03/2024"}, "04/13/2024", Json("2024-04-13")},
    {"date_month_first_2", "date", {"04/13/2024", "04/03/2024"}, "04/03/2024", Json("2024-04-03")},
    {"date_from_date_time", "date", {}, "2024-02-05T10:00", Json("2024-02-05")},
    {"date_impossible_slash", "date", {}, "31/31/2024", Refused{"not a date"}},
    {"date_impossible_day", "date", {}, "30/02/2024", Refused{"not a date"}},
    {"date_impossible_iso", "date", {}, "2023-02-29", Refused{"not a date"}},
    {"date_word", "date", {}, "soon", Refused{"not a date"}},
    {"datetime_local", "datetime", {}, "2024-05-01 10:30", Json("2024-05-01T08:30:00.000Z")},
    {"datetime_zone",
     "datetime",
     {},
     "2024-05-01T10:30:00+01:00",
     Json("2024-05-01T09:30:00.000Z")},
    {"datetime_date_only", "datetime", {}, "03/04/2024", Json("2024-04-03")},
    {"datetime_bad_time", "datetime", {}, "2024-05-01 25:00", Refused{"not a date"}},
    {"datetime_far_year", "datetime", {}, "4048-05-01T10:00+01:00", Refused{"not a date"}},
    {"datetime_far_local", "datetime", {}, "4048-05-01 10:00", Refused{"not a date"}},
    {"choice_any_case", "choice", {}, "In Stock", Json("in_stock")},
    {"choice_exact", "choice", {}, "out_of_stock", Json("out_of_stock")},
    {"choice_missing", "choice", {}, "Backorder", Refused{"not one of the options"}},
    {"status_any_case", "status", {}, "Done", Json("done")},
    {"status_side_state", "status", {}, "On hold", Json("on_hold")},
    {"status_unknown", "status", {}, "Lost", Refused{"not a state"}},
    {"text_unchanged", "text", {}, " as is", Json(" as is")},
    {"email_unchanged", "email", {}, "a@b.co", Json("a@b.co")},
};

// Names each test by its label instead of its index, so one row can be picked out with a filter.
INSTANTIATE_TEST_SUITE_P(Table, CellReaderTest, ::testing::ValuesIn(kReaderCases),
                         [](const auto& info) { return std::string(info.param.label); });

// The state is refused although the column itself holds it: only the entity's flow makes a state
// valid.
TEST(CellReaderStatesTest, EntityWithoutStatesRefusesEveryState) {
  const Entity entity("e1", "note", "log", "title");
  const Field status("f1", "status", "status");
  // The zone is left out here, as a status does not depend on it.
  const CellReader reader = cellReader(status, {"open"}, entity);
  try {
    reader("open");
    ADD_FAILURE() << "read a state without a flow";
  } catch (const FormatRefusal& refusal) {
    EXPECT_EQ(refusal.reason(), "not a state");
  }
}

TEST(CellReaderStatesTest, ChoiceWithoutOptionsRefuses) {
  const Entity entity("e1", "note", "log", "title");
  const Field kind("f1", "kind", "choice");
  // The reader is built and called inside the try, so a refusal at either point is caught and its
  // reason compared.
  try {
    cellReader(kind, {}, entity)("a");
    ADD_FAILURE() << "read an option of an empty list";
  } catch (const FormatRefusal& refusal) {
    EXPECT_EQ(refusal.reason(), "not one of the options");
  }
}

}  // namespace
}  // namespace corvanta
