/*
 * Checks how values are brought into their stored form, refused with a reason, and turned back
 * into text for display. The tests are tables of cases: coerce is compared with the stored JSON or
 * the refusal's reason, and formatValue with the shown text. Both get the same fixed zone west of
 * UTC, so results that depend on the zone don't change with the machine. Smaller tests cover file
 * names and the type a formula is shown as.
 */
#include "corvanta_core/records/values.h"

#include <gtest/gtest.h>

#include "csv/fixed_offset_zone.h"

namespace corvanta {
namespace {

using base::Json;

Field fieldOf(const char* type) { return Field("f1", "amount_due", type); }

// Two options with capitals and a space, so matching without regard to case can be told from
// storing the option's own spelling.
Field choiceField() {
  Field field("f1", "stage", "choice");
  field.options = std::vector<std::string>{"In progress", "Done"};
  return field;
}

// Five hours behind UTC. The zone is a function-local static, so the returned reference stays
// valid for the whole run.
const fakes::FixedOffsetZone& westZone() {
  static const fakes::FixedOffsetZone zone(std::chrono::minutes(-300));
  return zone;
}

TEST(CoerceTest, StoresEachTypesForm) {
  struct Case {
    Field field;
    Json in;
    Json stored;
  };
  // Blank text is stored as null. Halves round away from zero: 2.5 gives 3, -2.5 gives -3, and the
  // money text "0.285" is 28.5 hundredths and gives 29. Money given as a whole number already
  // counts hundredths, so 12 stays 12, while 12.5 or text is multiplied by 100. A datetime without
  // an offset is read in the given zone, so 10:00 becomes 15:00Z. A choice without options takes
  // any trimmed text.
  const std::vector<Case> cases = {
      {fieldOf("integer"), "  ", nullptr},
      {fieldOf("integer"), nullptr, nullptr},
      {fieldOf("integer"), 2.5, 3},
      {fieldOf("integer"), -2.5, -3},
      {fieldOf("integer"), " 42 ", 42},
      {fieldOf("integer"), 7, 7},
      {fieldOf("decimal"), "1.5e3", 1500.0},
      {fieldOf("decimal"), 2, 2.0},
      {fieldOf("percent"), "-.25", -0.25},
      {fieldOf("money"), "1.234,50", 123},
      {fieldOf("money"), "EUR 12.50", 1250},
      {fieldOf("money"), 12.5, 1250},
      {fieldOf("money"), 12, 12},
      {fieldOf("money"), "0.285", 29},
      {fieldOf("money"), "-3.005", -301},
      {fieldOf("boolean"), "Yes", 1},
      {fieldOf("boolean"), " off ", 0},
      {fieldOf("boolean"), true, 1},
      {fieldOf("boolean"), 0.0, 0},
      {fieldOf("boolean"), 5, 1},
      {choiceField(), "in progress", "In progress"},
      {choiceField(), "Done", "Done"},
      {Field("f1", "stage", "choice"), " anything ", "anything"},
      {fieldOf("ref"), "12", 12},
      {fieldOf("ref"), 7, 7},
      {fieldOf("file"), " files/2024-03/0a1b2c3d-a.pdf ", "files/2024-03/0a1b2c3d-a.pdf"},
      {fieldOf("date"), "2024-03-05T10:00:00", "2024-03-05"},
      {fieldOf("date"), "2024-03-05", "2024-03-05"},
      // A zone west of UTC: a late evening is the next day in UTC.
      {fieldOf("date"), "2024-03-05T22:30:00-05:00", "2024-03-06"},
      {fieldOf("datetime"), "2024-03-05T10:00:00", "2024-03-05T15:00:00.000Z"},
      {fieldOf("datetime"), "2024-03-05T10:00:00Z", "2024-03-05T10:00:00.000Z"},
      {fieldOf("text"), "  hello ", "hello"},
      {fieldOf("text"), "a text longer than a short string", "a text longer than a short string"},
      {fieldOf("text"), "\xC2\xA0held\xE2\x80\x83", "held"},
      {fieldOf("email"), 12, "12"},
      {fieldOf("email"), "a@example.org", "a@example.org"},
      {fieldOf("long_text"), "two\nlines ", "two\nlines"},
      {choiceField(), " Done ", "Done"},
      {choiceField(), "done", "Done"},
  };
  for (const Case& c : cases) {
    // The case's value is const here and copied for the second call, so neither call can change
    // what the other one gets.
    EXPECT_EQ(coerce(c.field, c.in, westZone()), c.stored) << c.field.type << " " << c.in;
    // Taken over, the value is stored the same.
    EXPECT_EQ(coerce(c.field, Json(c.in), westZone()), c.stored) << c.field.type << " " << c.in;
  }
}

TEST(CoerceTest, RefusesWithTheReason) {
  struct Case {
    Field field;
    Json in;
    const char* reason;
  };
  // Text is held to stricter rules than numbers: the number 2.5 is rounded for an integer field,
  // but the text "2.5" is refused. The 20-digit number doesn't fit 64 bits, and 2024-02-30 has the
  // right shape but is no real day. File paths must lie below files/ and name something there, so
  // parent steps, empty parts, backslashes and a bare folder are refused.
  const std::vector<Case> cases = {
      {fieldOf("integer"), "2.5", "must be a whole number"},
      {fieldOf("integer"), "99999999999999999999", "must be a whole number"},
      {fieldOf("decimal"), "1,5", "must be a number"},
      {fieldOf("decimal"), "nan", "must be a number"},
      {fieldOf("percent"), "15%", "must be a number"},
      {fieldOf("money"), "free", "must be an amount"},
      {fieldOf("money"), "1-2", "must be an amount"},
      {fieldOf("boolean"), "maybe", "must be yes or no"},
      {choiceField(), "later", "must be one of In progress, Done"},
      {fieldOf("ref"), "abc", "must refer to a record"},
      {fieldOf("ref"), 2.5, "must refer to a record"},
      {fieldOf("file"), "files/../app.db", "must be a file added to the app"},
      {fieldOf("image"), "/etc/passwd", "must be a file added to the app"},
      {fieldOf("file"), "files//etc/passwd", "must be a file added to the app"},
      {fieldOf("file"), "files\\..\\x", "must be a file added to the app"},
      {fieldOf("file"), "files/", "must be a file added to the app"},
      {fieldOf("date"), "05/03/2024", "must be a date (YYYY-MM-DD)"},
      {fieldOf("date"), "2024-02-30", "must be a date (YYYY-MM-DD)"},
      {fieldOf("datetime"), "yesterday", "must be a date and time"},
  };
  for (const Case& c : cases) {
    try {
      coerce(c.field, c.in, westZone());
      // Reached only when coerce returned instead of throwing. ADD_FAILURE doesn't stop the test,
      // so the remaining cases still run.
      ADD_FAILURE() << "accepted " << c.in << " for " << c.field.type;
    } catch (const FormatRefusal& refusal) {
      EXPECT_EQ(refusal.reason(), c.reason) << c.in;
    }
    try {
      coerce(c.field, Json(c.in), westZone());
      ADD_FAILURE() << "accepted " << c.in << " taken over for " << c.field.type;
    } catch (const FormatRefusal& refusal) {
      EXPECT_EQ(refusal.reason(), c.reason) << c.in;
    }
  }
}

TEST(FormatValueTest, ShowsEachType) {
  Field number("f1", "number", "auto_number");
  number.prefix = "INV-";
  Field total("f2", "total", "formula");
  // A formula is shown by its result type, so 99 in this one appears as USD 0.99. The untyped one
  // below has no result and shows 2.5 as it is.
  total.result = TypeWord(FieldType::Money);
  Field untyped("f3", "calc", "formula");
  struct Case {
    Field field;
    Json value;
    const char* currency;
    const char* shown;
  };
  // Money is held in hundredths: 1234.5 rounds to 1235 and shows 12.35, and -5 keeps its sign as
  // -0.05. Percent is a fraction times 100; as a double, 0.07 * 100 is slightly above 7, which is
  // why 7.0% keeps a decimal where 20% has none. Auto numbers are padded to four digits but never
  // cut. Values that can't be read fall back to zero for money and numbers, and to their own text
  // for a datetime.
  const std::vector<Case> cases = {
      {fieldOf("money"), 1250, "EUR", "EUR 12.50"},
      {fieldOf("money"), 150, nullptr, "1.50"},
      {fieldOf("money"), -5, nullptr, "-0.05"},
      {fieldOf("money"), "oops", nullptr, "0.00"},
      {fieldOf("money"), 1234.5, nullptr, "12.35"},
      {total, 99, "USD", "USD 0.99"},
      {fieldOf("percent"), 0.125, nullptr, "12.5%"},
      {fieldOf("percent"), 0.2, nullptr, "20%"},
      {fieldOf("percent"), 0.07, nullptr, "7.0%"},
      {fieldOf("boolean"), 1, nullptr, "Yes"},
      {fieldOf("boolean"), "true", nullptr, "Yes"},
      {fieldOf("boolean"), 0, nullptr, "No"},
      {number, 7, nullptr, "INV-0007"},
      {number, 12345, nullptr, "INV-12345"},
      {number, "x", nullptr, "INV-0000"},
      {fieldOf("file"), "files/2024-03/0a1b2c3d-report.pdf", nullptr, "report.pdf"},
      {fieldOf("image"), "files/2024-03/photo.png", nullptr, "photo.png"},
      {fieldOf("choice"), "in_progress", nullptr, "In Progress"},
      {fieldOf("status"), "draft", nullptr, "Draft"},
      {fieldOf("decimal"), 3.0, nullptr, "3"},
      {fieldOf("decimal"), 2.25, nullptr, "2.25"},
      {fieldOf("datetime"), "2024-03-05T02:30:00.000Z", nullptr, "2024-03-04 21:30"},
      {fieldOf("datetime"), "soon", nullptr, "soon"},
      {fieldOf("integer"), 42, nullptr, "42"},
      {untyped, 2.5, nullptr, "2.5"},
      {fieldOf("text"), nullptr, "EUR", ""},
  };
  for (const Case& c : cases) {
    // A std::string must not be built from a null pointer, so a case without a currency becomes
    // nullopt first.
    const std::optional<std::string> currency =
        c.currency ? std::optional<std::string>(c.currency) : std::nullopt;
    EXPECT_EQ(formatValue(c.field, c.value, currency, westZone()), c.shown) << c.value;
  }
}

TEST(StoredFileTest, NamesAndPaths) {
  EXPECT_TRUE(isStoredFile("files/x"));
  EXPECT_FALSE(isStoredFile("files/"));
  EXPECT_FALSE(isStoredFile("other/x.pdf"));
  EXPECT_EQ(fileName(nullptr), "");
  // The eight-digit prefix is dropped from shown names only in lower case, as in the table above;
  // this upper-case one stays part of the name.
  EXPECT_EQ(fileName("files/2024-03/0A1B2C3D-x.pdf"), "0A1B2C3D-x.pdf");
  EXPECT_EQ(safeFileName("my report (final).pdf"), "my report _final_.pdf");
  // A name with nothing before the dot gets "file" as its stem, and a blank name becomes "file"
  // altogether.
  EXPECT_EQ(safeFileName(".hidden"), "file.hidden");
  EXPECT_EQ(safeFileName("  "), "file");
  // Replacement works byte by byte: ü and ß take two bytes each in UTF-8, which makes four
  // underscores.
  EXPECT_EQ(safeFileName("Grüße.txt"), "Gr____e.txt");
}

TEST(ShownTypeTest, FormulasShowTheirResult) {
  Field formula("f1", "x", "formula");
  // Without a result type a formula counts as text, and so not as numeric.
  EXPECT_EQ(shownType(formula), FieldType::Text);
  EXPECT_FALSE(isNumeric(formula));
  formula.result = TypeWord(FieldType::Percent);
  EXPECT_TRUE(isNumeric(formula));
  EXPECT_FALSE(isNumeric(fieldOf("boolean")));
}

}  // namespace
}  // namespace corvanta
