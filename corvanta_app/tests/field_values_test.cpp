// The value rules of the field editors and cells, without widgets: drafts,
// typed values, picked dates, line totals and the tones of states.

#include <gtest/gtest.h>

#include "corvanta_app/field_controls.h"
#include "corvanta_app/lines_grid.h"
#include "corvanta_app/value_cells.h"
#include "support/data_screen_fixture.h"

namespace corvanta {
namespace {

using base::Json;

// Makes a bare field whose first argument is "f-" and the name, as f-price for price. Tests that
// need many links, a target or a formula's result type set it afterwards.
Field fieldOf(const char* name, FieldType type) {
  return Field("f-" + std::string(name), name, type);
}

// Money is stored in cents and drafted as text with two decimals: 5 becomes "0.05", and -5 keeps
// its sign although its whole part is zero. Percentages are stored as fractions, so 0.155 becomes
// "15.5". Numbers turn into text without needless decimals, while links keep their ids.
TEST(FieldValues, DraftsOfStoredValues) {
  Field many = fieldOf("fans", FieldType::Ref);
  // With many links a missing value is drafted as an empty array, where a single field gives null.
  many.many = true;
  struct Case {
    Field field;
    Json stored;
    Json draft;
  } cases[] = {
      {fieldOf("price", FieldType::Money), 5, "0.05"},
      {fieldOf("price", FieldType::Money), 1250, "12.50"},
      {fieldOf("price", FieldType::Money), -5, "-0.05"},
      {fieldOf("price", FieldType::Money), nullptr, nullptr},
      {fieldOf("rate", FieldType::Percent), 0.5, "50"},
      {fieldOf("rate", FieldType::Percent), 0.15, "15"},
      {fieldOf("rate", FieldType::Percent), 0.07, "7"},
      {fieldOf("rate", FieldType::Percent), 0.155, "15.5"},
      {fieldOf("active", FieldType::Boolean), 0, false},
      {fieldOf("active", FieldType::Boolean), 1, true},
      {fieldOf("active", FieldType::Boolean), true, true},
      {fieldOf("active", FieldType::Boolean), "no", false},
      {many, nullptr, Json::array()},
      {many, Json::array({3, 4}), Json::array({3, 4})},
      {fieldOf("owner", FieldType::Ref), 7, 7},
      {fieldOf("weight", FieldType::Decimal), 3.0, "3"},
      {fieldOf("weight", FieldType::Decimal), 2.5, "2.5"},
      {fieldOf("count", FieldType::Integer), 12, "12"},
      {fieldOf("title", FieldType::Text), nullptr, nullptr},
      {fieldOf("at", FieldType::Datetime), "2026-07-01T08:30:00.000Z", "2026-07-01T08:30:00.000Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field.name + " " + c.stored.dump());
    EXPECT_EQ(toDraft(c.field, c.stored), c.draft);
  }
}

// A value that is opened and saved without an edit must come back unchanged, or each save would
// shift it a little.
TEST(FieldValues, MoneyAndPercentRoundTripWithoutDrift) {
  const Field money = fieldOf("price", FieldType::Money);
  const Field percent = fieldOf("rate", FieldType::Percent);
  for (std::int64_t cents : {0, 1, 5, 99, 100, 1234, -5, 123456789}) {
    SCOPED_TRACE(cents);
    // For example, 1234 cents are drafted as "12.34", pass through typedValue() as text and are
    // turned back into 1234 by coerce().
    EXPECT_EQ(coerce(money, typedValue(money, toDraft(money, cents))), cents);
  }
  // Several of these are not exact in binary: 0.29 times 100 gives 28.999999999999996, which must
  // still be drafted as "29". The comparison is exact, without a tolerance.
  for (double fraction : {0.07, 0.15, 0.155, 1.0, 0.0001, 0.29, 0.57, 1.1}) {
    SCOPED_TRACE(fraction);
    EXPECT_EQ(typedValue(percent, toDraft(percent, fraction)), fraction);
  }
  struct Case {
    Json draft;
    Json typed;
  } cases[] = {{"15", 0.15},   {" 15 ", 0.15},   {"", nullptr},     {" ", nullptr},
               {"abc", "abc"}, {" abc ", "abc"}, {nullptr, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.draft.dump());
    // Percent texts are trimmed and divided by 100, blank ones become null, and "abc" stays as
    // text instead of turning into zero or null.
    EXPECT_EQ(typedValue(percent, c.draft), c.typed);
  }
  EXPECT_EQ(typedValue(money, "12.50"), "12.50") << "the store converts other texts";
}

TEST(FieldValues, PickedDatesAndTheirStart) {
  // This zone is two hours ahead of UTC, despite the minus in its name.
  const testing::ZoneFixed zone("Etc/GMT-2");
  const Field date = fieldOf("made", FieldType::Date);
  const Field stamp = fieldOf("at", FieldType::Datetime);
  EXPECT_EQ(pickedDraft(date, QDate(2026, 7, 1), QTime(9, 30)), "2026-07-01");
  EXPECT_EQ(pickedDraft(stamp, QDate(2026, 7, 1), QTime(9, 30)), "2026-07-01T07:30:00.000Z");
  // One in the morning on New Year's Day is 23:00 UTC the day before, so day, month and year all
  // change.
  EXPECT_EQ(pickedDraft(stamp, QDate(2026, 1, 1), QTime(1, 0)), "2025-12-31T23:00:00.000Z");
  // The current time is passed in, so the expected starts do not depend on when the test runs. It
  // is made after the zone is fixed because it is a local time.
  const QDateTime now(QDate(2026, 5, 5), QTime(12, 0));
  struct Case {
    const Field& field;
    Json draft;
    QDateTime start;
  } cases[] = {
      {date, nullptr, now},
      {date, "2026-03-04", QDateTime(QDate(2026, 3, 4), QTime(12, 0))},
      {date, "not a date", now},
      {stamp, "2026-07-01T07:30:00.000Z", QDateTime(QDate(2026, 7, 1), QTime(9, 30))},
      {stamp, "later", now},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.draft.dump());
    // A draft that is empty or cannot be read starts the picker at `now`; a stored UTC time starts
    // it at its local reading, 07:30Z at 09:30.
    EXPECT_EQ(pickStart(c.field, c.draft, now), c.start);
  }
}

// Adds up a column in its stored unit: "12.50" and "7.50" make 2000 cents, and "15" and "5" make
// the fraction 0.2. Nulls, blanks and words such as "heavy" add nothing, while "1,200.00" counts
// as 120000 cents. The text column has no total.
TEST(LineTotals, NumericColumnsAddUpAsTheyAreStored) {
  Entity line("e1", "invoice_item", EntityKind::Line, "item");
  line.fields = {fieldOf("item", FieldType::Text), fieldOf("qty", FieldType::Integer),
                 fieldOf("price", FieldType::Money), fieldOf("discount", FieldType::Percent),
                 fieldOf("weight", FieldType::Decimal)};
  Field amount = fieldOf("amount", FieldType::Formula);
  // A formula is totalled by the type of its result; without a number type here the amount would
  // not be a column to add up.
  amount.result = TypeWord(FieldType::Money);
  line.fields.push_back(amount);
  struct Case {
    const char* what;
    Json rows;
    // Formula values come from these rows and not from the typed ones. There may be fewer of them
    // than lines, and a null amount is passed over: 1000 and null give 1000.
    std::vector<RowData> computed;
    bool withComputed;
    Json totals;
  } cases[] = {
      {"money and percent",
       Json::array({Json{{"price", "12.50"}, {"discount", "15"}, {"qty", "2"}},
                    Json{{"price", "7.50"}, {"discount", "5"}, {"qty", "1"}}}),
       {},
       false,
       Json{{"qty", 3}, {"price", 2000}, {"discount", 0.2}, {"weight", 0.0}, {"amount", 0}}},
      {"separators and empties",
       Json::array({Json{{"price", "1,200.00"}, {"weight", "1.5"}},
                    Json{{"price", nullptr}, {"weight", "heavy"}, {"qty", ""}}}),
       {},
       false,
       Json{{"qty", 0}, {"price", 120000}, {"discount", 0.0}, {"weight", 1.5}, {"amount", 0}}},
      {"formula rows with a number only",
       Json::array({Json::object(), Json::object(), Json::object()}),
       {RowData{"invoice_item", 1, Json{{"amount", 1000}}},
        RowData{"invoice_item", 2, Json{{"amount", nullptr}}}},
       true,
       Json{{"qty", 0}, {"price", 0}, {"discount", 0.0}, {"weight", 0.0}, {"amount", 1000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without computed rows a null pointer is passed, not an empty list, and the amount's total is
    // then 0.
    const auto totals = lineTotals(line, c.rows, c.withComputed ? &c.computed : nullptr);
    EXPECT_EQ(Json(totals), Json(c.totals.get<std::map<std::string, Json>>()));
  }
  const Field percent = fieldOf("discount", FieldType::Percent);
  // The totals above are in stored units, so they can go straight to formatValue(): 0.2 shows as
  // 20% and 2000 cents as 20.00.
  EXPECT_EQ(formatValue(percent, 0.2), "20%");
  EXPECT_EQ(formatValue(fieldOf("price", FieldType::Money), 2000, "EUR"), "EUR 20.00");
}

// The first state of the order is plain and a following one is later. The final tone goes before
// the place in the order, as for "paid", and the side tone before the final one, as for "void",
// which is in both lists. An unknown state or a missing flow gives the plain tone.
TEST(StateTones, FollowWhereTheStateLiesInItsFlow) {
  StatusFlow flow;
  flow.order = {"draft", "sent", "paid"};
  flow.side = {"void"};
  flow.final = {"paid", "void"};
  struct Case {
    const char* state;
    const StatusFlow* flow;
    StateTone tone;
  } cases[] = {
      {"draft", &flow, StateTone::Plain}, {"sent", &flow, StateTone::Later},
      {"paid", &flow, StateTone::Final},  {"void", &flow, StateTone::Side},
      {"lost", &flow, StateTone::Plain},  {"sent", nullptr, StateTone::Plain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    EXPECT_EQ(toneOf(c.state, c.flow), c.tone);
  }
}

TEST(CellTexts, LinksShowTheirTitleAndOtherFieldsTheirFormat) {
  RowData row{"invoice", 1, Json{{"customer", 4}, {"price", 1250}, {"paid", 1}}};
  // The row's values hold only the linked id, 4; the title to show is kept apart under the field's
  // name.
  row.titles["customer"] = "Ann";
  Field customer = fieldOf("customer", FieldType::Ref);
  customer.target = "customer";
  EXPECT_EQ(cellText(customer, row), "Ann");
  // This link has neither a value nor a title in the row, and gives an empty text instead of an id
  // or an error.
  EXPECT_EQ(cellText(fieldOf("bill_to", FieldType::Ref), row), "");
  EXPECT_EQ(cellText(fieldOf("price", FieldType::Money), row, "EUR"), "EUR 12.50");
  // The stored 1 counts as true, as it does for drafts.
  EXPECT_EQ(cellText(fieldOf("paid", FieldType::Boolean), row), "Yes");
  EXPECT_EQ(cellText(fieldOf("note", FieldType::Text), row), "");
}

}  // namespace
}  // namespace corvanta
