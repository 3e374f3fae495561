/*
 * Creates, changes or removes a named summary from loosely worded arguments. setSummary gathers
 * them into a SummaryRequest, then works on a copy of the stored summary: measure and filter,
 * grouping, chart, and last compileSummary. The chart step reads the grouping, so it must come
 * after it. The copy goes into the model only once it compiles, so a refused call leaves the
 * stored summary as it was. The call is then recorded and the summary run once for the answer
 * line.
 */
#include "corvanta_core/ops/summary_ops.h"

#include <array>
#include <span>

#include "base/regex.h"
#include "base/text.h"
#include "corvanta_core/formula/resolve.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/ops/list_fields.h"
#include "corvanta_core/ops/summary_data.h"
#include "corvanta_core/outline/line_writers.h"
#include "corvanta_core/records/values.h"

namespace corvanta {
namespace {

using SummaryKeys = std::span<const std::string_view>;

// In each of these lists the order is the order of preference when several keys are given.
constexpr std::array<std::string_view, 3> kSummaryNameKeys = {"name", "title", "label"};
constexpr std::array<std::string_view, 5> kMeasureKeys = {"measure", "value", "aggregate", "metric",
                                                          "formula"};
constexpr std::array<std::string_view, 4> kSummaryEntityKeys = {"entity", "of", "from", "table"};
constexpr std::array<std::string_view, 5> kSummaryFilterKeys = {"filter", "where", "when",
                                                                "condition", "query"};
constexpr std::array<std::string_view, 5> kSummaryGroupKeys = {"group_by", "group", "by", "per",
                                                               "grouped_by"};
constexpr std::array<std::string_view, 4> kChartKeys = {"chart", "kind", "type", "show_as"};

// Goes on past a key without a value, so a later synonym can still supply one.
std::optional<std::string> firstSummaryArg(const Args& args, SummaryKeys keys) {
  for (std::string_view key : keys) {
    if (auto value = args.optStr(key)) return value;
  }
  return std::nullopt;
}

// Tells a key that is present from one that was left out. Present while firstSummaryArg finds no
// value is the sign to clear: for the measure it removes the whole summary, for filter and group
// it drops that part.
bool summaryKeyGiven(const Args& args, SummaryKeys keys) {
  for (std::string_view key : keys) {
    if (args.has(key)) return true;
  }
  return false;
}

// Expects a word already put through normaliseName, as "how_many" is listed with its underscore.
std::optional<SummaryFn> measureFunction(const std::string& word) {
  static constexpr std::array<std::pair<std::string_view, SummaryFn>, 16> kWords = {{
      {"count", SummaryFn::Count},
      {"number", SummaryFn::Count},
      {"how_many", SummaryFn::Count},
      {"sum", SummaryFn::Sum},
      {"total", SummaryFn::Sum},
      {"avg", SummaryFn::Avg},
      {"average", SummaryFn::Avg},
      {"mean", SummaryFn::Avg},
      {"min", SummaryFn::Min},
      {"minimum", SummaryFn::Min},
      {"lowest", SummaryFn::Min},
      {"earliest", SummaryFn::Min},
      {"max", SummaryFn::Max},
      {"maximum", SummaryFn::Max},
      {"highest", SummaryFn::Max},
      {"latest", SummaryFn::Max},
  }};
  for (const auto& [given, fn] : kWords) {
    if (word == given) return fn;
  }
  return std::nullopt;
}

// Tried in order: "sum(total)", then "sum of total" or "sum total", then bare words. The empty
// second group in the last one lets readMeasure read group 2 whichever pattern matched. In the
// first, the greedy inner part runs to the final bracket, so "sum(round(x))" keeps "round(x)".
const std::array<base::Regex, 3>& measurePatterns() {
  static const std::array<base::Regex, 3> patterns = {
      base::Regex::fixed(R"(^([A-Za-z_ ]+?)\s*\((.*)\)$)", base::Regex::Mode::Ascii),
      base::Regex::fixed(R"(^([A-Za-z_]+)(?:\s+of)?\s+(.+)$)", base::Regex::Mode::Ascii),
      base::Regex::fixed(R"(^([A-Za-z_ ]+)()$)", base::Regex::Mode::Ascii),
  };
  return patterns;
}

const base::Regex& periodCallPattern() {
  static const base::Regex regex =
      base::Regex::fixed(R"(^(\w+)\s*\(\s*([\w ]+?)\s*\)$)", base::Regex::Mode::Ascii);
  return regex;
}

const base::Regex& periodOfPattern() {
  static const base::Regex regex =
      base::Regex::fixed(R"(^(\w+)\s+of\s+([\w ]+)$)", base::Regex::Mode::Ascii);
  return regex;
}

// The field comes first here and the period second, the reverse of the two patterns above, so
// splitGroupText swaps the group numbers.
const base::Regex& fieldByPeriodPattern() {
  static const base::Regex regex =
      base::Regex::fixed(R"(^([\w ]+?)\s+by\s+(\w+)$)", base::Regex::Mode::Ascii);
  return regex;
}

// Case does not matter. "date" means day, so "date(created)" groups by day.
std::optional<SummaryPeriod> periodOf(std::string_view word) {
  const std::string lower = base::asciiLower(word);
  if (lower == "day" || lower == "daily" || lower == "date") return SummaryPeriod::Day;
  if (lower == "week" || lower == "weekly") return SummaryPeriod::Week;
  if (lower == "month" || lower == "monthly") return SummaryPeriod::Month;
  if (lower == "year" || lower == "yearly" || lower == "annual") return SummaryPeriod::Year;
  return std::nullopt;
}

bool isDateField(const Field& field) {
  return field.type == FieldType::Date || field.type == FieldType::Datetime;
}

// `field` points into the entity's field list and holds only while that list is unchanged.
// `period` is set for date fields alone.
struct Grouping {
  const Field* field;
  std::optional<PeriodWord> period;
};

// Splits "month(date)", "month of date" and "date by month" into the field
// text and the period.
std::pair<std::string, std::optional<SummaryPeriod>> splitGroupText(const std::string& text) {
  // A match counts only if its word is a known period. "month(due_date)" gives "due_date" and
  // month, while "size of box" matches in shape, fails on "size" and comes back whole as the field
  // text.
  for (const base::Regex* pattern : {&periodCallPattern(), &periodOfPattern()}) {
    const auto match = pattern->search(text);
    if (!match || !*match) continue;
    if (auto period = periodOf((*match)->str(1))) return {std::string((*match)->str(2)), period};
  }
  const auto match = fieldByPeriodPattern().search(text);
  if (match && *match) {
    if (auto period = periodOf((*match)->str(2))) return {std::string((*match)->str(1)), period};
  }
  return {text, std::nullopt};
}

// The only date or datetime field of the entity, or null.
const Field* onlyDateField(const Entity& entity) {
  const Field* found = nullptr;
  for (const Field& field : entity.fields) {
    if (!isDateField(field)) continue;
    // With two date fields a bare "month" would be ambiguous, so neither is picked.
    if (found != nullptr) return nullptr;
    found = &field;
  }
  return found;
}

// Keeps the rule compileSummary checks later: a date field leaves here with a period, another
// field without one.
Grouping readGroup(OpContext& ctx, Entity& entity, const std::string& given) {
  const std::string text(base::trim(given));
  auto [fieldText, period] = splitGroupText(text);
  const Field* field = ctx.findField(entity, fieldText);
  // A bare period such as "month" stands for the entity's single date field. The field lookup ran
  // first, so a field that is itself called month wins.
  if (field == nullptr && !period) {
    const auto alone = periodOf(fieldText);
    const Field* date = onlyDateField(entity);
    if (alone && date != nullptr) {
      field = date;
      period = alone;
    }
  }
  if (field == nullptr) throw ctx.unknownField(entity, fieldText);
  // A date field named without a period is grouped by month.
  if (isDateField(*field)) return {field, period.value_or(SummaryPeriod::Month)};
  const std::string what = entity.name + "." + field->name + " is " + field->type.str();
  if (period) throw OpError(OpErrorCode::NotADate, what + "; a period groups a date field");
  if (!groupable(*field)) {
    throw OpError(OpErrorCode::NotGroupable,
                  what + "; group by a choice, status, yes/no, link or date field");
  }
  return {field, std::nullopt};
}

// The word is normalised before the lookup, so "bar chart" meets the "bar_chart" entry; the error
// quotes it as it was given.
ChartKind chartOf(const std::string& given) {
  using enum ChartKind;
  static constexpr std::array<std::pair<std::string_view, ChartKind>, 25> kCharts = {{
      {"number", Number}, {"figure", Number}, {"kpi", Number},      {"stat", Number},
      {"card", Number},   {"value", Number},  {"single", Number},   {"table", Table},
      {"list", Table},    {"grid", Table},    {"bar", Bar},         {"bars", Bar},
      {"column", Bar},    {"columns", Bar},   {"histogram", Bar},   {"bar_chart", Bar},
      {"line", Line},     {"trend", Line},    {"timeseries", Line}, {"line_chart", Line},
      {"area", Line},     {"pie", Pie},       {"donut", Pie},       {"doughnut", Pie},
      {"pie_chart", Pie},
  }};
  const std::string word = normaliseName(given);
  for (const auto& [name, chart] : kCharts) {
    if (word == name) return chart;
  }
  throw OpError(OpErrorCode::BadChart,
                "chart is number, table, bar, line, pie, not \"" + given + "\"");
}

std::string summaryNames(const AppModel& model) {
  std::string names;
  for (const Summary& summary : model.summaries) {
    names += (names.empty() ? "" : ", ") + summary.name;
  }
  return names.empty() ? "(none)" : names;
}

// The removal is recorded as a set_summary call with an empty measure, the same form that asks
// setSummary for a removal.
std::string removeSummary(OpContext& ctx, const std::string& name) {
  const auto it = std::find_if(ctx.model.summaries.begin(), ctx.model.summaries.end(),
                               [&](const Summary& s) { return s.name == name; });
  if (it == ctx.model.summaries.end()) {
    throw OpError(OpErrorCode::UnknownSummary,
                  "no summary \"" + name + "\". summaries: " + summaryNames(ctx.model));
  }
  ctx.model.summaries.erase(it);
  ctx.record("set_summary", base::Json{{"name", name}, {"measure", ""}});
  return "removed summary " + name;
}

// Whole numbers stay whole. A value that is neither number nor text becomes null.
base::Json figureJson(const base::SqlValue& value) {
  if (const auto* n = std::get_if<std::int64_t>(&value)) return *n;
  if (const auto* d = std::get_if<double>(&value)) return *d;
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return nullptr;
}

// A figure as a value of the summary's result type; nothing counts as 0.
std::string figureText(const AppModel& model, const Summary& summary, const base::SqlValue& value) {
  base::Json figure = figureJson(value);
  // An average over no rows arrives as null and is shown as zero.
  if (figure.is_null()) figure = 0;
  // A nameless field carrying just the result type lets formatValue write the figure as it would a
  // record's value.
  return formatValue(Field("", "", summary.result), figure, model.currency);
}

// The parts of one call, read before anything changes.
struct SummaryRequest {
  std::optional<std::string> measure;
  std::optional<std::string> filter;
  bool filterGiven;
  std::optional<std::string> group;
  bool groupGiven;
  std::optional<std::string> chart;
};

// `moved` says the summary now belongs to another entity. Its trees were made for the old one, so
// parts that were not given anew are parsed again from their texts, and a name the new entity
// lacks ends in BadFormula. If it has not moved, such parts stay as they are.
void applyMeasureAndFilter(OpContext& ctx, const Entity& entity, const SummaryRequest& request,
                           bool moved, Summary& summary) {
  try {
    if (request.measure) {
      const Measure measure = readMeasure(*request.measure);
      summary.fn = measure.fn;
      // A plain count leaves a null tree, which compileSummary takes as counting rows. The old
      // text is dropped, and compileSummary renders a new one if there is an expression.
      summary.expr = measure.expr ? parseFormula(ctx.model, entity, *measure.expr) : base::Json();
      summary.exprText.reset();
    } else if (moved && !summary.expr.is_null()) {
      summary.expr = parseFormula(ctx.model, entity, summary.exprText.value_or(""));
    }
    const std::string lower = request.filter ? base::asciiLower(*request.filter) : "";
    // The words all, none and true, in either case, clear the filter just as a blank argument
    // does.
    if ((request.filterGiven && !request.filter) || lower == "all" || lower == "none" ||
        lower == "true") {
      summary.filter = nullptr;
      summary.filterText.reset();
    } else if (request.filter) {
      summary.filter = parseFormula(ctx.model, entity, *request.filter);
    } else if (moved && !summary.filter.is_null()) {
      summary.filter = parseFormula(ctx.model, entity, summary.filterText.value_or(""));
    }
  } catch (const FormulaError& e) {
    throw OpError(OpErrorCode::BadFormula, e.what());
  }
}

// groupBy is the id of a field on the old entity, so unlike the measure and filter it is not
// carried over on a move.
void applyGrouping(OpContext& ctx, Entity& entity, const SummaryRequest& request, bool moved,
                   Summary& summary) {
  if (request.group) {
    const Grouping grouping = readGroup(ctx, entity, *request.group);
    summary.groupBy = grouping.field->id;
    summary.period = grouping.period;
    return;
  }
  // Leaves the grouping alone unless a blank argument clears it or the summary moved while
  // grouped. Only the second case adds a note, since the caller did not ask for it.
  if (!request.groupGiven && !(moved && summary.groupBy)) return;
  if (!request.groupGiven)
    ctx.notes.push_back("the grouping was on the other entity and was dropped");
  summary.groupBy.reset();
  summary.period.reset();
}

// Makes chart and grouping agree: number goes with no groups, the other kinds with groups. A new
// summary starts as bar or number accordingly.
void applyChart(OpContext& ctx, const SummaryRequest& request, bool isNew, Summary& summary) {
  const bool grouped = summary.groupBy.has_value();
  if (request.chart) {
    summary.chart = chartOf(*request.chart);
  } else if (isNew) {
    summary.chart = grouped ? ChartKind::Bar : ChartKind::Number;
  }
  if (!grouped && summary.chart != ChartKind::Number) {
    // The note has to be written before the chart is overwritten, because it names the kind asked
    // for. Nothing is said when the chart changes only because the grouping went away.
    if (request.chart) {
      ctx.notes.push_back(summary.chart.str() +
                          " needs groups; shown as a number until it has a group_by");
    }
    summary.chart = ChartKind::Number;
  } else if (grouped && summary.chart == ChartKind::Number) {
    // An explicit number on a grouped summary becomes a table. A stored number that has just
    // gained groups becomes bars.
    summary.chart = request.chart ? ChartKind::Table : ChartKind::Bar;
  }
}

// Runs the query, so the summary must have compiled. The line ends in something like "(3 groups)"
// when grouped, or "(= 42)" when not.
std::string summaryAnswer(OpContext& ctx, const Summary& summary) {
  const std::vector<SummaryFigure> figures = summaryData(ctx.db, ctx.model, summary);
  std::string figure;
  if (summary.groupBy) {
    figure = std::to_string(figures.size()) + (figures.size() == 1 ? " group" : " groups");
  } else {
    figure = "= " + figureText(ctx.model, summary,
                               figures.empty() ? base::SqlValue{} : figures.front().value);
  }
  return summaryLine(ctx.model, summary) + " (" + figure + ")";
}

}  // namespace

// "sum(total)" gives Sum with "total", and "count(*)" gives Count with no expression. A lone "sum"
// is accepted here; compileSummary is what refuses it for having nothing to take.
Measure readMeasure(std::string_view given) {
  const std::string text(base::trim(given));
  // The first pattern whose function word is known wins, so "how many"
  // reads as a plain count rather than "how" of "many".
  for (const base::Regex& pattern : measurePatterns()) {
    const auto match = pattern.search(text);
    if (!match || !*match) continue;
    const auto fn = measureFunction(normaliseName((*match)->str(1)));
    if (!fn) continue;
    const std::string expr(base::trim((*match)->str(2)));
    if (expr.empty() || expr == "*") return {*fn, std::nullopt};
    return {*fn, expr};
  }
  throw OpError(OpErrorCode::BadMeasure,
                "measure is count, or sum, avg, min or max of a field, e.g. "
                "sum(total); not \"" +
                    std::string(given) + "\"");
}

std::string setSummary(OpContext& ctx, const Args& args) {
  const auto given = firstSummaryArg(args, kSummaryNameKeys);
  if (!given) throw OpError(OpErrorCode::MissingArgument, "set_summary needs \"name\"");
  const std::string name = normaliseName(*given);
  if (!isValidName(name))
    throw OpError(OpErrorCode::BadName, "\"" + *given + "\" cannot be used as a name");
  const SummaryRequest request{
      firstSummaryArg(args, kMeasureKeys),       firstSummaryArg(args, kSummaryFilterKeys),
      summaryKeyGiven(args, kSummaryFilterKeys), firstSummaryArg(args, kSummaryGroupKeys),
      summaryKeyGiven(args, kSummaryGroupKeys),  firstSummaryArg(args, kChartKeys)};
  // A blank measure means removal. It is tested before the entity arguments, which a removal does
  // not need.
  if (!request.measure && summaryKeyGiven(args, kMeasureKeys)) return removeSummary(ctx, name);
  const Summary* existing = ctx.model.summary(name);
  // Checked only for a new summary, as one that already exists keeps its name.
  if (existing == nullptr && ctx.model.entity(name) != nullptr) {
    throw OpError(OpErrorCode::NameTaken, name + " is an entity; call the summary something else");
  }
  const auto entityArg = firstSummaryArg(args, kSummaryEntityKeys);
  if (!entityArg && existing == nullptr) {
    throw OpError(OpErrorCode::MissingArgument, "set_summary needs \"entity\"");
  }
  // Without an entity argument `existing` cannot be null, thanks to the check above. A null entity
  // can then only mean that the stored summary's entity no longer exists.
  Entity* entity =
      entityArg ? &ctx.entity(*entityArg, false) : ctx.model.entityById(existing->entity);
  if (entity == nullptr)
    throw OpError(OpErrorCode::BadFormula, "summary " + name + ": its entity is gone");
  Summary summary;
  if (existing != nullptr) {
    summary = *existing;
  } else {
    summary.name = name;
    summary.entity = entity->id;
    // A new summary given no measure counts rows.
    summary.fn = SummaryFn::Count;
  }
  // Must be worked out before the next line overwrites the entity. It is false for a new summary,
  // which was given this entity just above.
  const bool moved = summary.entity != entity->id;
  summary.entity = entity->id;
  applyMeasureAndFilter(ctx, *entity, request, moved, summary);
  applyGrouping(ctx, *entity, request, moved, summary);
  applyChart(ctx, request, existing == nullptr, summary);
  try {
    // Also catches what the steps above let through, such as a kept grouping whose field is gone.
    compileSummary(ctx.model, *entity, summary);
  } catch (const FormulaError& e) {
    throw OpError(OpErrorCode::BadFormula, e.what());
  }
  if (Summary* stored = ctx.model.summary(name)) {
    *stored = summary;
  } else {
    ctx.model.summaries.push_back(summary);
  }
  // Records the whole resulting state, not just the arguments given. It comes after
  // compileSummary, which refreshes filterText.
  ctx.record("set_summary", base::Json{{"name", name},
                                       {"entity", entity->name},
                                       {"measure", measureText(summary)},
                                       {"group_by", groupText(*entity, summary).value_or("")},
                                       {"filter", summary.filterText.value_or("")},
                                       {"chart", summary.chart.text()}});
  return summaryAnswer(ctx, summary);
}

}  // namespace corvanta
