// find, and naming records: the one-line summary of a record and the
// resolution of what a caller said to one record.

#include <fmt/format.h>

#include "base/text.h"
#include "base/text_walk.h"
#include "corvanta_core/data/data.h"
#include "corvanta_core/formula/compile.h"
#include "corvanta_core/formula/formula_error.h"
#include "corvanta_core/formula/resolve.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/ops/op_context.h"
#include "corvanta_core/records/records.h"
#include "data/data_args.h"
#include "engine/app_access.h"
#include "records/decimal_text.h"

namespace corvanta {
namespace {

using base::Json;

// The number of records find shows when no usable limit is given.
constexpr std::int64_t kDefaultFound = 5;
constexpr std::int64_t kMostFound = 50;
// The number of search hits that recordOf and refId look through for a matching title.
constexpr std::int64_t kRecordCandidates = 50;
// The number of records recordOf compares by title when no search hit has exactly that title.
constexpr std::int64_t kMostCompared = 5000;
constexpr std::size_t kTitlesShown = 5;

// A missing limit, or one that is not a whole number, gives 5. Other values are brought into the
// range 1 to 50, so 0 becomes 1 and 200 becomes 50.
std::int64_t findLimit(const Args& args) {
  std::optional<std::int64_t> limit;
  if (std::optional<std::string> text = args.optStr("limit")) {
    limit = detail::readWholeNumber(*text);
  }
  return std::clamp<std::int64_t>(limit.value_or(kDefaultFound), 1, kMostFound);
}

// The records of `rows` whose title is the text in any case.
std::vector<const RowData*> exactTitles(Records& records, const Entity& entity,
                                        const std::vector<RowData>& rows,
                                        const std::string& lower) {
  // The result points into `rows`, so the caller has to keep that vector alive and unchanged while
  // using it.
  std::vector<const RowData*> out;
  for (const RowData& row : rows) {
    if (base::toLower(records.titleOf(entity, row.values)) == lower) out.push_back(&row);
  }
  return out;
}

}  // namespace

namespace detail {

const Entity& dataEntity(OpContext& lookup, const Args& args) {
  const std::optional<std::string> name = args.optStr("entity");
  if (!name) throw OpError(OpErrorCode::MissingArgument, args.op() + " needs \"entity\"");
  return lookup.entity(*name, false);
}

}  // namespace detail

// Lists the records that meet a condition and puts the total before them. The condition is tried
// as a formula first. If it is not a valid one for this entity, the same text becomes a plain
// search.
OpResult Data::find(const Args& args) {
  Records records(_app, RecordsOptions{_actor, true, &_zone});
  _app.refresh();
  OpContext lookup(_app.model().clone(), detail::AppAccess::db(_app), 0);
  const Entity entity = detail::dataEntity(lookup, args);
  const std::int64_t limit = findLimit(args);
  const std::optional<std::string> condition =
      args.optStrOf({"filter", "where", "query", "search", "when"});
  std::optional<SavedView> view;
  std::optional<std::string> search;
  if (condition) {
    try {
      Json tree = parseFormula(_app.model(), entity, *condition);
      // Compiled just to see whether it is valid; the result is dropped. The view is created after
      // both calls have succeeded, so a text that parses but does not compile leaves it empty and
      // becomes a search.
      compileCondition(_app.model(), entity, tree);
      view.emplace("_find");
      view->filter = std::move(tree);
    } catch (const FormulaError&) {
      search = condition;
    }
  }
  ListOptions options;
  options.search = search;
  options.view = view;
  options.limit = limit;
  const std::vector<RowData> found = records.list(entity.name, options);
  std::int64_t total = 0;
  // The count takes a view but no search text, so a search is listed a second time without the
  // answer's limit to get its total.
  if (search) {
    ListOptions all;
    all.search = search;
    total = static_cast<std::int64_t>(records.list(entity.name, all).size());
  } else {
    total = records.count(entity, view ? &*view : nullptr);
  }
  if (found.empty()) return OpResult::shown("no " + plural(entity.name) + " found");
  // With 5 shown out of 12 the line reads "5 of 12", followed by the plural. The word follows the
  // total, not the number shown.
  std::string text = fmt::format("{} of {} {}:", found.size(), total,
                                 total == 1 ? entity.name : plural(entity.name));
  for (const RowData& row : found) {
    text += fmt::format("\n#{} {}", row.id, describe(records, entity, row));
  }
  return OpResult::shown(std::move(text));
}

// Builds "<title>: <field> <value>, …" from the list columns. The title field is skipped because
// it already leads the line, and so are null values: a record "Acme" with a city and no phone
// shows the city alone. With nothing left to show, the colon goes too.
std::string Data::describe(Records& records, const Entity& entity, const RowData& row) {
  std::vector<std::string> parts;
  const std::optional<std::string> currency = records.model().currency;
  for (const Field* field : records.listColumns(entity, 8)) {
    if (field->name == entity.title) continue;
    const Json& value = row[field->name];
    if (value.is_null()) continue;
    std::string shown;
    if (field->type == FieldType::Ref) {
      auto title = row.titles.find(field->name);
      // A link shows the title loaded with the row, or the stored value itself when the row
      // carries no title for it.
      shown = title != row.titles.end() ? title->second : textForm(value);
    } else {
      shown = formatValue(*field, value, currency, records.zone());
    }
    parts.push_back(field->name + " " + shown);
  }
  std::string text = records.titleOf(entity, row.values);
  if (!parts.empty()) text += ": " + fmt::format("{}", fmt::join(parts, ", "));
  return text;
}

// Resolves what was said in steps of falling certainty: an id, one exact title among the search
// hits, one exact title among more records, then a sole search hit. Whatever is still open ends as
// NoSuchRecord or Ambiguous.
std::int64_t Data::recordOf(Records& records, const Entity& entity, const Json& reference) {
  const std::string text(base::trimUnicodeSpace(argText(reference)));
  if (text.empty()) {
    throw OpError(OpErrorCode::MissingArgument, "say which " + entity.name + ", e.g. its title");
  }
  // Both "#12" and "12" are tried as id 12 first. If no such record exists, the full text, "#"
  // included, goes on to the title search.
  const std::string_view number =
      text.starts_with('#') ? std::string_view(text).substr(1) : std::string_view(text);
  if (std::optional<std::int64_t> id = detail::readWholeNumber(number)) {
    if (records.get(entity.name, *id)) return *id;
  }
  const std::string lower = base::toLower(text);
  ListOptions search;
  search.search = text;
  search.limit = kRecordCandidates;
  const std::vector<RowData> candidates = records.list(entity.name, search);
  std::vector<const RowData*> exact = exactTitles(records, entity, candidates, lower);
  if (exact.size() == 1) return exact.front()->id;
  // Declared outside the block because `exact` comes to hold pointers into it.
  std::vector<RowData> all;
  // An exact title can lie beyond the first 50 hits, so more records are compared directly. This
  // is skipped when the hits already hold several exact titles, as more records could not make the
  // choice clear.
  if (exact.empty()) {
    ListOptions every;
    every.limit = kMostCompared;
    all = records.list(entity.name, every);
    exact = exactTitles(records, entity, all, lower);
    if (exact.size() == 1) return exact.front()->id;
  }
  // A partial match is accepted when it is the sole hit and no record compared has the exact
  // title.
  if (exact.empty() && candidates.size() == 1) return candidates.front().id;
  if (candidates.empty()) {
    throw OpError(OpErrorCode::NoSuchRecord, "no " + entity.name + " \"" + text + "\"");
  }
  std::vector<std::string> titles;
  for (std::size_t i = 0; i < candidates.size() && i < kTitlesShown; ++i) {
    titles.push_back(records.titleOf(entity, candidates[i].values));
  }
  // The number counts the search hits and the list stops at five titles: 7 hits give "is 7 …"
  // followed by the first five.
  throw OpError(OpErrorCode::Ambiguous, fmt::format("\"{}\" is {} {}: {}", text, candidates.size(),
                                                    plural(entity.name), fmt::join(titles, ", ")));
}

// Turns the value of a link field into a record id. Null and blank text mean no link. A JSON
// integer is taken as the id without a lookup, while other values are resolved as text.
std::optional<std::int64_t> Data::refId(Records& records, const Field& field, const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_number_integer()) return value.get<std::int64_t>();
  const std::string text(base::trimUnicodeSpace(argText(value)));
  if (text.empty()) return std::nullopt;
  const std::string targetName = field.target.value_or("");
  const Entity target = records.entity(targetName);
  ListOptions search;
  search.search = text;
  search.limit = kRecordCandidates;
  const std::string lower = base::toLower(text);
  // The first hit with an equal title is taken, so two records sharing a title do not make the
  // link ambiguous here.
  for (const RowData& row : records.list(target.name, search)) {
    if (base::toLower(records.titleOf(target, row.values)) == lower) return row.id;
  }
  // The title goes before the id, the reverse of recordOf: "12" links to a record titled "12" even
  // when another record has the id 12.
  if (std::optional<std::int64_t> id = detail::readWholeNumber(text)) {
    if (records.get(target.name, *id)) return *id;
  }
  throw OpError(OpErrorCode::NoSuchRecord, "no " + target.name + " \"" + text +
                                               "\"; add it first, or leave " + field.name + " out");
}

}  // namespace corvanta
