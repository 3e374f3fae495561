/*
 * Picks a type for a CSV column and pairs it with a reader that converts the column's cells.
 * inferColumn bundles its arguments into a Column and tries a link to another entity first, then
 * byValues runs the value rules, and plain text is what remains. Each rule returns nothing when
 * the column does not fit, or else a result built by make. Several readers dereference parsed
 * values without a check, so loosening a rule's test without changing its reader can break the
 * later reading of rows.
 */
#include "csv/infer_column.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/text.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/types.h"
#include "csv/cell_dates.h"
#include "csv/cell_number.h"
#include "csv/csv_patterns.h"
#include "csv/repeated_cells.h"

namespace corvanta::detail {
namespace {

constexpr std::size_t kLongTextLength = 200;
// Both lengths count code points, and a value exactly at the limit stays on the short side: 30 may
// still be a choice, and 200 is not yet long text.
constexpr std::size_t kMaxChoiceLength = 30;
constexpr std::size_t kMinChoices = 2;
constexpr std::size_t kMaxChoices = 8;
constexpr std::size_t kMinChoiceValues = 5;

using Values = std::vector<std::string_view>;

// Holds views and references to inferColumn's arguments, so it is good only during that call. A
// reader outlives the call and must not capture the Column itself.
struct Column {
  std::string_view header;
  std::string_view name;
  const Values& values;
  const LocalTimeZone& zone;
};

// Copies the header and name, so the result does not depend on the caller's text for them. Without
// a reader of its own, a column stores each cell as the string it is.
InferredColumn make(const Column& column, FieldType type, PlanReader reader = nullptr) {
  InferredColumn out;
  out.column.header = std::string(column.header);
  out.column.name = std::string(column.name);
  out.column.type = type;
  out.reader = reader ? std::move(reader)
                      : [](std::string_view cell) { return base::Json(std::string(cell)); };
  return out;
}

// True for no values at all, which is why byValues deals with an empty column before any rule
// runs.
template <typename Pred>
bool every(const Values& values, Pred pred) {
  return std::all_of(values.begin(), values.end(), pred);
}

template <typename Pred>
bool some(const Values& values, Pred pred) {
  return std::any_of(values.begin(), values.end(), pred);
}

bool matches(const base::Regex& pattern, std::string_view value) {
  return matchesWhole(pattern, value);
}

// Readers of the number rules. They run only on values the rule checked, so
// the number is always there.
base::Json readWhole(std::string_view cell) { return *CellNumber::read(cell)->whole(); }
base::Json readCents(std::string_view cell) { return *CellNumber::read(cell)->cents(); }
base::Json readReal(std::string_view cell) { return CellNumber::read(cell)->real(); }
// The sign is removed before parsing and the number becomes a fraction: "15%" is read as 15 and
// stored as 0.15.
base::Json inferPercent(std::string_view cell) {
  std::string number(cell);
  std::erase(number, '%');
  return CellNumber::read(number)->real() / 100;
}

// Asks whether the value can be given in cents, not whether it is other than zero: cents() yields
// an optional, so an amount of 0 passes.
bool hasCents(std::string_view value) {
  const std::optional<CellNumber> number = CellNumber::read(value);
  return number && number->cents();
}

bool hasWhole(std::string_view value) {
  const std::optional<CellNumber> number = CellNumber::read(value);
  return number && number->whole();
}

std::optional<InferredColumn> link(const AppModel& model, const Column& column,
                                   std::string_view entity, const NamesRecords& namesRecords) {
  // The exact name wins over its singular form. If the exact name finds a line entity or the
  // planned entity itself, the column is no link and the singular is not tried.
  const Entity* target = model.entity(column.name);
  if (!target) target = model.entity(singular(column.name));
  if (!target || target->kind == EntityKind::Line || target->name == entity) return std::nullopt;
  // A name alone is no link: numbers under "visits" name no visit, and the
  // other rules read them as what they are.
  if (namesRecords && !column.values.empty() && !namesRecords(*target, column.values)) {
    return std::nullopt;
  }
  InferredColumn out = make(column, FieldType::Ref);
  out.column.target = target->name;
  return out;
}

// Case is ignored and the spellings may be mixed, so "Yes", "n" and "TRUE" can share a column. The
// reader takes whatever is not a yes word as false, which relies on this check having refused
// other words.
std::optional<InferredColumn> yesNo(const Column& column) {
  const auto word = [](std::string_view value) {
    const std::string lower = base::asciiLower(value);
    return lower == "yes" || lower == "no" || lower == "true" || lower == "false" || lower == "y" ||
           lower == "n";
  };
  if (!every(column.values, word)) return std::nullopt;
  return make(column, FieldType::Boolean, [](std::string_view cell) {
    const std::string lower = base::asciiLower(cell);
    return base::Json(lower == "yes" || lower == "true" || lower == "y");
  });
}

// A zero before another digit at the start, after an optional minus.
bool hasLeadingZero(std::string_view value) {
  // "007" and "-012" count, while "0" and "0.5" do not.
  if (value.starts_with('-')) value.remove_prefix(1);
  return value.size() >= 2 && value[0] == '0' && value[1] >= '0' && value[1] <= '9';
}

// A single value with a leading zero marks the whole column, because reading it as a number would
// lose the zero. The names count only as whole words between underscores: account_no is a code,
// accounting is not.
bool isCodeLike(const Column& column) {
  static const base::Regex codeName = base::Regex::fixed(
      "(^|_)(code|zip|postcode|postal_code|pin|account|account_no|reference|ref|sku|barcode|"
      "id_number|vat|tax_number)($|_)",
      base::Regex::Mode::Ascii);
  return codeName.matches(column.name) || some(column.values, hasLeadingZero);
}

// Returning nothing for numbers that are too large is not the end: realNumbers runs next, accepts
// whole numbers too, and can store them as decimals.
std::optional<InferredColumn> wholeNumbers(const Column& column) {
  if (!every(column.values, [](std::string_view v) { return isIntText(v); })) {
    return std::nullopt;
  }
  if (refineType(column.name, FieldType::Decimal) == FieldType::Money) {
    // Amounts too large for cents fall through to a plain number.
    if (!every(column.values, hasCents)) return std::nullopt;
    return make(column, FieldType::Money, readCents);
  }
  if (!every(column.values, hasWhole)) return std::nullopt;
  return make(column, FieldType::Integer, readWhole);
}

// Takes columns that mix whole and decimal numbers, such as 3 and 2.5. The lambdas further down
// dereference CellNumber::read freely because plainNumber has already proved that each value
// parses.
std::optional<InferredColumn> realNumbers(const Column& column) {
  const auto plainNumber = [](std::string_view v) {
    return (isIntText(v) || isDecimalText(v)) && CellNumber::read(v);
  };
  if (!every(column.values, plainNumber)) return std::nullopt;
  const FieldType refined = refineType(column.name, FieldType::Decimal);
  // A price of 1.234 does not fit in cents, so one such value keeps the whole column a decimal
  // rather than losing digits.
  const auto atMostCents = [](std::string_view v) {
    const std::optional<CellNumber> number = CellNumber::read(v);
    return number->decimals() <= 2 && number->cents();
  };
  if (refined == FieldType::Money && every(column.values, atMostCents)) {
    return make(column, FieldType::Money, readCents);
  }
  if (refined != FieldType::Percent) return make(column, FieldType::Decimal, readReal);
  // Percentages are stored as fractions. A column that holds numbers above 1
  // writes whole percentages (15 for 15 %), as the cell readers take them too.
  const auto whole = [](std::string_view v) { return std::fabs(CellNumber::read(v)->real()) > 1; };
  // One value beyond 1 in size rescales the whole column: 0.5 and 15 are stored as 0.005 and 0.15.
  // Exactly 1 does not count, so 0.5 and 1 stay as they are, and 1 means 100 %.
  if (!some(column.values, whole)) return make(column, FieldType::Percent, readReal);
  return make(column, FieldType::Percent, [](std::string_view cell) {
    return base::Json(CellNumber::read(cell)->real() / 100);
  });
}

std::optional<InferredColumn> amounts(const Column& column) {
  const auto amount = [](std::string_view v) {
    return (isMoneyText(v) || isIntText(v) || isDecimalText(v)) && hasCents(v);
  };
  // Plain numbers may stand among the marked ones, as in "R 10" and "5", but at least one value
  // needs a currency mark. Without one, nothing in the cells says that they are money.
  if (!every(column.values, amount) || !some(column.values, isMoneyText)) {
    return std::nullopt;
  }
  return make(column, FieldType::Money, readCents);
}

std::optional<InferredColumn> percentages(const Column& column) {
  if (!every(column.values, [](std::string_view v) { return isPercentText(v); })) {
    return std::nullopt;
  }
  return make(column, FieldType::Percent, inferPercent);
}

std::optional<InferredColumn> isoDates(const Column& column) {
  if (!every(column.values, [](std::string_view v) { return isIsoDate(v); })) {
    return std::nullopt;
  }
  // The cells are already in the form to be stored, so the default reader keeps their text.
  return make(column, FieldType::Date);
}

// Plain dates may be mixed in as long as one value carries a time. The reader captures the
// caller's zone by reference, so that zone must live as long as the inferred column.
std::optional<InferredColumn> isoDateTimes(const Column& column) {
  const LocalTimeZone& zone = column.zone;
  const auto readable = [&zone](std::string_view v) { return readIsoInstant(v, zone).has_value(); };
  if (!every(column.values, readable) ||
      !some(column.values, [](std::string_view v) { return isIsoDateTimeText(v); })) {
    return std::nullopt;
  }
  return make(column, FieldType::Datetime,
              [&zone](std::string_view cell) { return base::Json(*readIsoDateTime(cell, zone)); });
}

std::optional<InferredColumn> slashDates(const Column& column) {
  std::vector<SlashDate> dates;
  for (const std::string_view value : column.values) {
    std::optional<SlashDate> date = matchSlash(value);
    if (!date) return std::nullopt;
    dates.push_back(*date);
  }
  // A date such as 03/04/2024 fits both orders, so the order is settled once from all dates
  // together and the reader keeps it. A date that does not exist in that order rejects the column,
  // since the reader dereferences the conversion.
  const bool monthFirst = isMonthFirst(dates);
  const auto real = [monthFirst](const SlashDate& d) {
    return slashToIso(d, monthFirst).has_value();
  };
  if (!std::all_of(dates.begin(), dates.end(), real)) return std::nullopt;
  return make(column, FieldType::Date, [monthFirst](std::string_view cell) {
    return base::Json(*slashToIso(*matchSlash(cell), monthFirst));
  });
}

template <typename Shape>
std::optional<InferredColumn> byShape(const Column& column, Shape shape, FieldType type) {
  if (!every(column.values, shape)) return std::nullopt;
  return make(column, type);
}

std::optional<InferredColumn> phones(const Column& column) {
  if (!every(column.values, [](std::string_view v) { return matches(phonePattern(), v); })) {
    return std::nullopt;
  }
  const auto punctuated = [](std::string_view v) {
    return v.find_first_of(" \t\n\r\f\v()+-") != std::string::npos;
  };
  // Bare digits could be any number, so they need a name that refines to a phone, or at least one
  // value with a blank, bracket, plus or hyphen.
  if (refineType(column.name, FieldType::Text) != FieldType::Phone &&
      !some(column.values, punctuated)) {
    return std::nullopt;
  }
  return make(column, FieldType::Phone);
}

// One value with a line break or more than 200 code points is enough, and so is the name alone
// when it refines to long text.
std::optional<InferredColumn> longText(const Column& column) {
  const auto long_ = [](std::string_view v) {
    return v.find('\n') != std::string::npos || base::codePointCount(v) > kLongTextLength;
  };
  if (!some(column.values, long_) &&
      refineType(column.name, FieldType::Text) != FieldType::LongText) {
    return std::nullopt;
  }
  return make(column, FieldType::LongText);
}

// Options are the normalised names in order of first appearance, so spellings that normalise alike
// share one. Cells seen before are skipped, which saves normalising them again.
std::optional<InferredColumn> choice(const Column& column) {
  std::vector<std::string> options;
  RepeatedCells repeated;
  for (const std::string_view value : column.values) {
    if (repeated.seen(value)) continue;
    std::string option = normaliseName(value);
    if (!isValidName(option) || base::codePointCount(value) > kMaxChoiceLength) {
      return std::nullopt;
    }
    repeated.add(value);
    if (std::find(options.begin(), options.end(), option) != options.end()) continue;
    // Tested before adding, so eight options pass and a ninth rejects the column.
    if (options.size() == kMaxChoices) return std::nullopt;
    options.push_back(std::move(option));
  }
  const std::size_t count = column.values.size();
  // On average each option must occur twice: three options need six values and eight need sixteen.
  // Two options need five, because of kMinChoiceValues.
  if (options.size() < kMinChoices || count < kMinChoiceValues || count < 2 * options.size()) {
    return std::nullopt;
  }
  // The reader normalises just as the options were built, so that a stored value equals one of
  // them.
  InferredColumn out = make(column, FieldType::Choice,
                            [](std::string_view cell) { return base::Json(normaliseName(cell)); });
  out.column.options = std::move(options);
  return out;
}

// The order matters where rules overlap: a column of yes and no would also fit choice, and
// realNumbers would also take whole numbers. Code-like columns skip only the three number rules
// and can still become percentages, dates, phones or choices.
std::optional<InferredColumn> byValues(const Column& column) {
  if (column.values.empty()) return make(column, FieldType::Text);
  if (auto out = yesNo(column)) return out;
  // A code is no amount either: R1 … R300000 under "code" are references,
  // not rand.
  if (!isCodeLike(column)) {
    if (auto out = wholeNumbers(column)) return out;
    if (auto out = realNumbers(column)) return out;
    if (auto out = amounts(column)) return out;
  }
  if (auto out = percentages(column)) return out;
  if (auto out = isoDates(column)) return out;
  if (auto out = isoDateTimes(column)) return out;
  if (auto out = slashDates(column)) return out;
  if (auto out = byShape(column, isEmailText, FieldType::Email)) return out;
  const auto url = [](std::string_view v) { return matches(urlPattern(), v); };
  if (auto out = byShape(column, url, FieldType::Url)) return out;
  if (auto out = phones(column)) return out;
  if (auto out = longText(column)) return out;
  if (auto out = choice(column)) return out;
  return std::nullopt;
}

}  // namespace

// The link comes before the value rules, so a column whose name and values point to another entity
// becomes a reference even if its values would also fit a choice or a number.
InferredColumn inferColumn(const AppModel& model, std::string_view header, std::string_view name,
                           const std::vector<std::string_view>& values, std::string_view entity,
                           const LocalTimeZone& zone, const NamesRecords& namesRecords) {
  const Column column{header, name, values, zone};
  if (auto out = link(model, column, entity, namesRecords)) return std::move(*out);
  if (auto out = byValues(column)) return std::move(*out);
  return make(column, FieldType::Text);
}

}  // namespace corvanta::detail
