// Computing a summary: ordering, completing and labelling the figures that
// summaryData answers.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>

#include <fmt/format.h>

#include "base/text.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/ops/summary_data.h"
#include "corvanta_core/records/records.h"
#include "corvanta_core/sql_names.h"
#include "engine/app_access.h"
#include "records/group_labels.h"
#include "records/list_plan.h"
#include "records/row_reader.h"

namespace corvanta {
namespace {

using base::Json;

// Any alternative other than an integer, a double or text becomes JSON null, which the rest of the
// summary treats as "no value".
Json jsonOf(const base::SqlValue& value) {
  if (const auto* n = std::get_if<std::int64_t>(&value)) return *n;
  if (const auto* d = std::get_if<double>(&value)) return *d;
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  return nullptr;
}

// These are the functions for which the absence of rows has a true answer, 0. summarize asks this
// twice: to decide whether missing periods may be added, and to turn a null figure into 0.
bool isCountOrSum(const Summary& summary) {
  return summary.fn == SummaryFn::Count || summary.fn == SummaryFn::Sum;
}

// Parses exactly `length` characters starting at `at`. The whole slice must be consumed, so
// "2024-0x" gives no month at offset 5, and a text that is too short, an empty slice or an
// overflow gives nothing rather than a partial number.
std::optional<int> numberAt(std::string_view text, std::size_t at, std::size_t length) {
  if (text.size() < at + length) return std::nullopt;
  int value = 0;
  const char* begin = text.data() + at;
  const auto [end, error] = std::from_chars(begin, begin + length, value);
  if (error != std::errc() || end != begin + length) return std::nullopt;
  return value;
}

// Counts month by month from `first` until the text equals `last`: "2023-11" to "2024-02" gives
// 2023-11, 2023-12, 2024-01 and 2024-02. An unreadable first month gives an empty series, which
// fillPeriods takes as "leave the keys alone".
std::vector<std::string> monthSeries(std::string_view first, std::string_view last) {
  std::vector<std::string> series;
  std::optional<int> year = numberAt(first, 0, 4);
  std::optional<int> month = numberAt(first, 5, 2);
  if (!year || !month || *month < 1 || *month > 12) return series;
  // The size bound ends the loop when `last` is never met, for instance because it has another
  // form. The series then lacks `last`, so fillPeriods finds a key outside it and drops the
  // series.
  for (int y = *year, m = *month; series.size() <= 1200;) {
    series.push_back(fmt::format("{:04}-{:02}", y, m));
    if (series.back() == last) break;
    // After December the month returns to 1 and the year advances, in that order within one
    // statement.
    if (++m > 12) m = 1, ++y;
  }
  return series;
}

// Both texts must be numbers from end to end, since the full length is passed to numberAt. "2021"
// to "2024" gives four entries; a `last` before `first` gives none.
std::vector<std::string> yearSeries(std::string_view first, std::string_view last) {
  std::vector<std::string> series;
  std::optional<int> from = numberAt(first, 0, first.size());
  std::optional<int> to = numberAt(last, 0, last.size());
  if (!from || !to) return series;
  for (int year = *from; year <= *to; ++year) series.push_back(std::to_string(year));
  return series;
}

std::vector<std::string> daySeries(std::string_view first, std::string_view last) {
  using namespace std::chrono;
  // Accepts only ten-character dates with the year at 0, the month at 5 and the day at 8. The
  // calendar check refuses days that do not exist, so "2023-02-30" gives nothing.
  const auto dayOf = [](std::string_view text) -> std::optional<sys_days> {
    std::optional<int> y = numberAt(text, 0, 4), m = numberAt(text, 5, 2), d = numberAt(text, 8, 2);
    if (!y || !m || !d || text.size() != 10) return std::nullopt;
    const year_month_day date{year{*y}, month{static_cast<unsigned>(*m)},
                              day{static_cast<unsigned>(*d)}};
    if (!date.ok()) return std::nullopt;
    return sys_days(date);
  };
  std::vector<std::string> series;
  const std::optional<sys_days> from = dayOf(first), to = dayOf(last);
  // A distance of 366 days is still filled, which makes at most 367 entries with both ends
  // included. A wider span returns empty, and the caller then shows just the days that have
  // figures.
  if (!from || !to || (*to - *from).count() > 366) return series;
  // Stepping over sys_days leaves month ends and leap years to the calendar: the day after
  // 2024-02-28 is 2024-02-29.
  for (sys_days at = *from; at <= *to; at += days(1)) {
    const year_month_day date(at);
    series.push_back(fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                                 static_cast<unsigned>(date.month()),
                                 static_cast<unsigned>(date.day())));
  }
  return series;
}

// The sorted keys completed with the missing periods between the first and
// the last, when the series holds every key; else the keys unchanged.
std::vector<Json> fillPeriods(const std::optional<PeriodWord>& period, std::vector<Json> keys) {
  // The keys must arrive sorted, because the front and back are taken as the ends of the range.
  // With fewer than two keys there is no gap to fill.
  if (keys.size() < 2 || !period) return keys;
  const std::string first = textForm(keys.front()), last = textForm(keys.back());
  std::vector<std::string> series;
  if (*period == SummaryPeriod::Month) {
    series = monthSeries(first, last);
  } else if (*period == SummaryPeriod::Year) {
    series = yearSeries(first, last);
  } else if (*period == SummaryPeriod::Day) {
    series = daySeries(first, last);
  }
  // A period without a branch above, such as a week, also ends here with its keys untouched.
  if (series.empty()) return keys;
  for (const Json& key : keys) {
    // One key outside the series is enough to give up. Replacing the keys anyway would lose that
    // key's figure from the result.
    if (std::find(series.begin(), series.end(), textForm(key)) == series.end()) return keys;
  }
  return {series.begin(), series.end()};
}

// A key that is not in the list ranks one past the last entry, so it sorts behind the known ones.
// With the list open, done, the key "done" ranks 1 and "lost" ranks 2.
std::size_t rankIn(const std::vector<std::string>& list, const Json& key) {
  const std::string text = textForm(key);
  const auto found = std::find(list.begin(), list.end(), text);
  return static_cast<std::size_t>(found - list.begin());
}

}  // namespace

// Runs the query, then builds one group per key: figures are stored by key, keys are sorted, gaps
// are filled, and each key picks its figure up again. Keys and figures are kept apart so that
// reordering and added periods cannot mismatch them. A summary whose entity no longer exists
// throws FormulaError.
SummaryResult Records::summarize(const Summary& wanted) {
  // The summary may live in the model that the refresh replaces.
  const Summary summary = wanted;
  const AppModel& current = model();
  const std::vector<SummaryFigure> figures =
      summaryData(detail::AppAccess::db(_app), current, summary);
  const Entity* measured = current.entityById(summary.entity);
  if (!measured) throw FormulaError("its entity is gone");
  SummaryResult result{summary, *measured, nullptr, {}};
  const Field* field = summary.groupBy ? measured->fieldById(*summary.groupBy) : nullptr;
  // Without a grouping, or when the grouping field is no longer found, the answer is a single
  // value taken from the first figure. With no figures it stays null.
  if (!field) {
    if (!figures.empty()) result.value = jsonOf(figures.front().value);
    return result;
  }
  std::map<std::string, Json> values;
  std::vector<Json> keys;
  bool hasNull = false;
  for (const SummaryFigure& figure : figures) {
    Json key = jsonOf(figure.key);
    // The compact JSON text is the lookup key, so the number 1 and the string "1" remain different
    // groups.
    values[base::dumpCompact(key)] = jsonOf(figure.value);
    if (key.is_null()) {
      // The null key is held back from sorting and filling, since it has no place in a list of
      // states, titles or dates. It is appended after both, so the group without a value comes
      // last.
      hasNull = true;
    } else {
      keys.push_back(std::move(key));
    }
  }
  std::map<std::int64_t, std::string> titles;
  // The titles must be known before orderKeys runs, because links are sorted by title and not by
  // id; the same map later supplies their labels.
  if (field->type == FieldType::Ref) titles = linkTitles(*field, keys);
  // Sorting has to come before fillPeriods, which reads the range from the first and last key.
  orderKeys(*measured, *field, titles, keys);
  // Gaps are filled just where a missing period can be stated as 0. For other functions an added
  // period would have no figure to show.
  if (field->type != FieldType::Status && field->type != FieldType::Choice &&
      field->type != FieldType::Boolean && field->type != FieldType::Ref && isCountOrSum(summary))
    keys = fillPeriods(summary.period, std::move(keys));
  if (hasNull) keys.emplace_back(nullptr);
  for (Json& key : keys) {
    auto found = values.find(base::dumpCompact(key));
    // A period added by fillPeriods has no entry here. It starts as null and becomes 0 on the next
    // line, as does a null figure of a count or sum.
    Json value = found == values.end() ? Json() : found->second;
    if (value.is_null() && isCountOrSum(summary)) value = 0;
    // The label is made while the key is still intact; the next line moves the key into the group.
    std::string label = summaryLabel(summary, *field, titles, key);
    result.groups.push_back(SummaryGroup{std::move(key), std::move(label), std::move(value)});
  }
  return result;
}

// Rewrites `keys` in display order. Fields with a fixed order go through `placed`, by position,
// and the rest through `ranked`, by text; one call fills just one of the two. The stable sorts
// keep the incoming order among equal ranks, such as several unknown states.
void Records::orderKeys(const Entity& entity, const Field& field,
                        const std::map<std::int64_t, std::string>& titles,
                        std::vector<Json>& keys) const {
  std::vector<std::pair<std::string, Json>> ranked;
  std::vector<std::pair<std::size_t, Json>> placed;
  switch (field.type.id()) {
    case FieldType::Status: {
      std::vector<std::string> states;
      if (entity.states) {
        // The side states follow the main order, so with order open, done and side cancelled, a
        // cancelled group ranks 2.
        states = entity.states->order;
        states.insert(states.end(), entity.states->side.begin(), entity.states->side.end());
      }
      // The rank is computed before the key is emptied: std::move is a mere cast here, and the
      // content moves when the pair is built.
      for (Json& key : keys) placed.emplace_back(rankIn(states, key), std::move(key));
      break;
    }
    case FieldType::Choice: {
      const std::vector<std::string> options = field.options.value_or(std::vector<std::string>());
      for (Json& key : keys) placed.emplace_back(rankIn(options, key), std::move(key));
      break;
    }
    case FieldType::Boolean:
      // The group for 1 comes first, and any other key after it.
      for (Json& key : keys) placed.emplace_back(key == 1 ? 0 : 1, std::move(key));
      break;
    case FieldType::Ref:
      for (Json& key : keys) {
        std::string title;
        if (key.is_number_integer()) {
          auto found = titles.find(key.get<std::int64_t>());
          // Lower case makes the order ignore case. A link without a title keeps the empty text
          // and therefore sorts ahead of the titled ones.
          if (found != titles.end()) title = base::toLower(found->second);
        }
        ranked.emplace_back(std::move(title), std::move(key));
      }
      break;
    default:
      // Text order is also time order for keys like "2023-11" and "2024-02", which is what
      // fillPeriods relies on.
      for (Json& key : keys) ranked.emplace_back(textForm(key), std::move(key));
  }
  // The elements were moved from above, so the vector is emptied and refilled from the sorted
  // pairs.
  keys.clear();
  std::stable_sort(placed.begin(), placed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [rank, key] : placed) keys.push_back(std::move(key));
  for (auto& [rank, key] : ranked) keys.push_back(std::move(key));
}

// Fetches the titles of all linked records in one query rather than one per key. An id whose row
// is gone gets no entry, and summaryLabel then falls back to "#" and the id.
std::map<std::int64_t, std::string> Records::linkTitles(const Field& field,
                                                        const std::vector<Json>& keys) {
  std::map<std::int64_t, std::string> titles;
  const Entity* target = field.target ? _app.model().entity(*field.target) : nullptr;
  std::string ids;
  for (const Json& key : keys) {
    if (!key.is_number_integer()) continue;
    if (!ids.empty()) ids += ',';
    // The ids are written into the SQL text itself. Each is a 64-bit integer turned into digits,
    // so no text from a record reaches the statement this way.
    ids += std::to_string(key.get<std::int64_t>());
  }
  if (!target || ids.empty()) return titles;
  const Field* titleField = target->field(target->title);
  base::Statement statement = detail::AppAccess::db(_app).prepare(
      "SELECT \"id\", " + detail::titleColumnOf(*target) + " AS t FROM " + q(target->name) +
      " WHERE \"id\" IN (" + ids + ")");
  while (statement.step()) {
    const std::int64_t id = statement.getInt(0);
    const Json title = detail::columnJson(statement, 1);
    // A row that exists but has no title is labelled by its number, for example "#7".
    if (title.is_null()) {
      titles[id] = "#" + std::to_string(id);
    } else if (!titleField) {
      // The title names no field here, so there is no type to format by and the plain text is
      // used.
      titles[id] = textForm(title);
    } else {
      titles[id] = formatValue(*titleField, title, _app.model().currency, _zone);
    }
  }
  return titles;
}

// The order of the tests matters: null is answered before any type, and booleans and links before
// the period, which has no bearing on them. What remains is labelled by period, or in title case
// when there is none.
std::string Records::summaryLabel(const Summary& summary, const Field& field,
                                  const std::map<std::int64_t, std::string>& titles,
                                  const Json& key) const {
  if (key.is_null()) return detail::noValueLabel(field);
  if (field.type == FieldType::Boolean) return detail::yesNoLabel(field, key == 1);
  if (field.type == FieldType::Ref) {
    if (key.is_number_integer()) {
      auto found = titles.find(key.get<std::int64_t>());
      if (found != titles.end()) return found->second;
    }
    return "#" + textForm(key);
  }
  const std::string text = textForm(key);
  if (summary.period == SummaryPeriod::Month) return detail::monthLabel(text);
  if (summary.period == SummaryPeriod::Week) return detail::weekLabel(text);
  if (summary.period == SummaryPeriod::Year || summary.period == SummaryPeriod::Day) return text;
  return titleCase(text);
}

}  // namespace corvanta
