/*
 * Sets an entity's list and its saved views from loosely worded arguments. Both operations fetch
 * the entity through listedEntity and merge the arguments into a copy of what is stored, so a bad
 * argument throws before the list or view has changed. In the merge an absent argument keeps its
 * part, a blank one clears it and another value replaces it. Specs hold field ids, while the
 * recorded call names the fields and is built from the merged state, not from the wording given.
 */
#include "corvanta_core/ops/view_ops.h"

#include <algorithm>
#include <array>
#include <span>

#include "base/regex.h"
#include "base/text.h"
#include "corvanta_core/formula/compile.h"
#include "corvanta_core/formula/resolve.h"
#include "corvanta_core/formula/upkeep.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/ops/list_fields.h"
#include "corvanta_core/outline/render.h"
#include "corvanta_core/sql_names.h"

namespace corvanta {
namespace {

using KeyList = std::span<const std::string_view>;

// Order is precedence: firstGiven takes the first key with a value, so "sort" wins over "order_by"
// when both are given.
constexpr std::array<std::string_view, 5> kSortKeys = {"sort", "sort_by", "order", "order_by",
                                                       "sorted_by"};
constexpr std::array<std::string_view, 3> kGroupKeys = {"group_by", "group", "grouped_by"};
constexpr std::array<std::string_view, 5> kViewFilterKeys = {"filter", "where", "when", "condition",
                                                             "query"};

// True for a blank value too. Together with firstGiven this tells "given but blank", which clears
// a setting, from "not given", which keeps it.
bool anyKeyGiven(const Args& args, KeyList keys) {
  return std::any_of(keys.begin(), keys.end(), [&](std::string_view key) { return args.has(key); });
}

// The first non-blank value among the keys.
std::optional<std::string> firstGiven(const Args& args, KeyList keys) {
  for (std::string_view key : keys) {
    if (auto value = args.optStr(key)) return value;
  }
  return std::nullopt;
}

// Throws instead of answering null, so callers can use the field at once. Fields with several
// values are refused because a column shows one value per row.
Field& listField(OpContext& ctx, Entity& entity, std::string_view text) {
  Field* field = ctx.findField(entity, text);
  if (field == nullptr) throw ctx.unknownField(entity, text);
  if (!listable(*field)) {
    throw OpError(OpErrorCode::NotListable,
                  entity.name + "." + field->name + " holds several values and cannot be a column");
  }
  return *field;
}

// The direction must follow white space, so a field that is itself called "desc" is not taken for
// a direction. From "due date newest first", group 1 is "due date" and group 2 "newest first".
const base::Regex& sortWords() {
  static const base::Regex regex = base::Regex::fixed(
      R"(^(.*?)\s+(desc|descending|asc|ascending|newest first|oldest first|latest first|highest first|lowest first)$)",
      base::Regex::Mode::Ascii, base::RegexOptions{.caseless = true});
  return regex;
}

// The sort field and whether it runs descending.
std::pair<Field*, bool> sortOf(OpContext& ctx, Entity& entity, std::string_view text) {
  std::string rest(base::trim(text));
  bool descending = false;
  if (rest.starts_with('-')) {
    descending = true;
    rest.erase(0, 1);
  } else if (rest.starts_with('+')) {
    rest.erase(0, 1);
  }
  // A direction in words overrides a leading sign: "-due asc" first sets descending, then ends up
  // ascending on "due". Without a match the whole rest is the field's name and the sign decides.
  const auto match = sortWords().search(rest);
  if (match && *match) {
    const std::string word = base::asciiLower((*match)->str(2));
    // Only the descending words need testing; the others the pattern lets through (asc, oldest,
    // lowest) run ascending.
    descending = word.starts_with("desc") || word.starts_with("newest") ||
                 word.starts_with("latest") || word.starts_with("highest");
    rest = std::string((*match)->str(1));
  }
  return {&listField(ctx, entity, rest), descending};
}

Field& groupOf(OpContext& ctx, Entity& entity, std::string_view text) {
  Field* field = ctx.findField(entity, text);
  if (field == nullptr) throw ctx.unknownField(entity, text);
  if (!groupable(*field)) {
    throw OpError(OpErrorCode::NotGroupable,
                  entity.name + "." + field->name + " is " + field->type.str() +
                      "; group by a choice, status, yes/no or link field");
  }
  return *field;
}

// "fields" is read only when "columns" yields no list.
std::optional<std::vector<std::string>> columnTexts(const Args& args) {
  if (auto columns = args.strList("columns")) return columns;
  return args.strList("fields");
}

// Columns, sort and grouping are merged one after another, so a throw in a later part leaves the
// earlier ones already changed in the spec. Callers therefore pass a copy.
void applySpec(OpContext& ctx, Entity& entity, const Args& args, ListSpec& spec) {
  if (args.has("columns") || args.has("fields")) {
    std::vector<std::string> ids;
    // Keys given without a list count as an empty list, which clears the columns.
    for (const std::string& text : columnTexts(args).value_or(std::vector<std::string>{})) {
      const std::string& id = listField(ctx, entity, text).id;
      // Duplicates are found by id, so two texts that lead to the same field make one column, at
      // the place of the first.
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    spec.columns = std::move(ids);
  }
  if (const auto sort = firstGiven(args, kSortKeys)) {
    const auto [field, descending] = sortOf(ctx, entity, *sort);
    spec.sort = field->id;
    spec.descending = descending;
  } else if (anyKeyGiven(args, kSortKeys)) {
    // Blank sort: the direction is reset along with the field, so that no stale "descending" is
    // left for a later sort.
    spec.sort.reset();
    spec.descending = false;
  }
  if (const auto group = firstGiven(args, kGroupKeys)) {
    spec.groupBy = groupOf(ctx, entity, *group).id;
  } else if (anyKeyGiven(args, kGroupKeys)) {
    spec.groupBy.reset();
  }
}

// The spec as the arguments that would set it again.
void addSpecArgs(const Entity& entity, const ListSpec& spec, base::Json& into) {
  base::Json columns = base::Json::array();
  for (const std::string& id : spec.columns) {
    // An id whose field no longer exists is skipped.
    if (const Field* field = entity.fieldById(id)) columns.push_back(field->name);
  }
  into["columns"] = std::move(columns);
  // Unset parts are written as "" rather than left out: applySpec reads a blank as "clear", so the
  // recorded call gives the same spec whatever was set before it.
  into["sort"] = specSort(entity, spec).value_or("");
  const Field* group = spec.groupBy ? entity.fieldById(*spec.groupBy) : nullptr;
  into["group_by"] = group != nullptr ? group->name : "";
}

// The purpose ends the error message, so it has to read as a clause of its own. Line entities are
// refused because their rows appear within their parent.
Entity& listedEntity(OpContext& ctx, const Args& args, const char* purpose) {
  Entity& entity = ctx.entity(args.str("entity"), false);
  if (entity.kind == EntityKind::Line) {
    throw OpError(OpErrorCode::LineList, entity.name + " rows are shown in the lines of " +
                                             entity.parent.value_or("?") + "; " + purpose);
  }
  return entity;
}

// Here "columns" is a kind of view, a board; as an argument name it lists the fields to show.
Word<ViewKind> viewKindOf(const std::string& given) {
  const std::string kind = normaliseName(given);
  for (const char* word : {"list", "table", "grid", "rows"}) {
    if (kind == word) return ViewKind::List;
  }
  for (const char* word : {"board", "kanban", "columns", "cards"}) {
    if (kind == word) return ViewKind::Board;
  }
  if (kind == "calendar")
    throw OpError(OpErrorCode::BadKind, "calendar views are not built yet. kind: list or board");
  throw OpError(OpErrorCode::BadKind, "kind is list or board, not \"" + given + "\"");
}

// Sets, clears or keeps the view's filter; answers its condition SQL.
void applyViewFilter(OpContext& ctx, const Entity& entity, const Args& args, SavedView& view) {
  const auto text = firstGiven(args, kViewFilterKeys);
  if (!text && !anyKeyGiven(args, kViewFilterKeys)) return;
  // These words ask for every row, so they clear the filter like a blank value instead of being
  // parsed as a formula.
  const std::string lower = text ? base::asciiLower(*text) : "";
  if (!text || lower == "all" || lower == "everything" || lower == "none" || lower == "true") {
    view.filter = nullptr;
    view.filterText.reset();
    return;
  }
  try {
    base::Json tree = parseFormula(ctx.model, entity, *text);
    // The SQL is thrown away; compiling serves as a check, so that a filter which parses but
    // cannot become a condition is refused before it is stored.
    compileCondition(ctx.model, entity, tree);
    // The text is rendered from the tree, so it shows the filter as understood and not as typed.
    // It must come before the tree is moved away in the next step.
    view.filterText = renderFormula(ctx.model, entity, tree);
    view.filter = std::move(tree);
  } catch (const FormulaError& e) {
    throw OpError(OpErrorCode::BadFormula, e.what());
  }
}

// Nothing when no key holds a yes or no; setView then keeps the view's present setting.
std::optional<bool> homeOf(const Args& args) {
  for (const char* key : {"home", "on_home", "pin", "pinned"}) {
    if (auto value = args.optBool(key)) return value;
  }
  return std::nullopt;
}

// "(<n> <entities>)", or "(<matching> of <n> <entities>)" with a filter.
std::string viewCount(OpContext& ctx, const Entity& entity, const SavedView& view) {
  // The noun follows the total, not the matches: 3 matches in 12 rows read "(3 of 12 ...)" with
  // the plural, 0 matches in a single row "(0 of 1 ...)" with the singular.
  const std::int64_t total = ctx.count("SELECT count(*) FROM " + q(entity.name));
  std::string text = std::to_string(total);
  if (!view.filter.is_null()) {
    const std::string condition = compileCondition(ctx.model, entity, view.filter);
    // A condition that comes out NULL counts as not met.
    const std::int64_t matching = ctx.count("SELECT count(*) FROM " + q(entity.name) +
                                            " t WHERE coalesce((" + condition + "), 0)");
    text = std::to_string(matching) + " of " + text;
  }
  return "(" + text + " " + (total == 1 ? entity.name : plural(entity.name)) + ")";
}

}  // namespace

std::string setList(OpContext& ctx, const Args& args) {
  Entity& entity = listedEntity(ctx, args, "set_list is for entities with a list of their own");
  if (!args.has("columns") && !args.has("fields") && !anyKeyGiven(args, kSortKeys) &&
      !anyKeyGiven(args, kGroupKeys)) {
    throw OpError(OpErrorCode::MissingArgument,
                  "set_list needs columns, sort or group_by; columns [] goes back to the derived "
                  "list");
  }
  // Starts from the stored list, so arguments that are not given keep their present values.
  ListSpec spec = entity.list.value_or(ListSpec());
  applySpec(ctx, entity, args, spec);
  // With nothing set, the entity goes back to its derived list. A note alone keeps the stored list
  // alive, since dropping the list would lose it.
  if (spec.isEmpty() && !spec.note) {
    entity.list.reset();
  } else {
    entity.list = std::move(spec);
  }
  base::Json call{{"entity", entity.name}};
  addSpecArgs(entity, entity.list.value_or(ListSpec()), call);
  ctx.record("set_list", call);
  return entity.name + " " + listLine(entity);
}

std::string setView(OpContext& ctx, const Args& args) {
  Entity& entity = listedEntity(ctx, args, "a view needs an entity with a list of its own");
  const auto given = args.optStrOf({"name", "view", "title", "label"});
  if (!given) throw OpError(OpErrorCode::MissingArgument, "set_view needs \"name\"");
  const std::string name = normaliseName(*given);
  if (!isValidName(name))
    throw OpError(OpErrorCode::BadName, "\"" + *given + "\" cannot be used as a name");
  // Views share one set of names with the entity's fields, rules and transitions. An existing view
  // of the name is no clash: the call then changes that view.
  const bool transitionNamed = entity.states && entity.states->transition(name) != nullptr;
  if (entity.field(name) != nullptr || entity.rule(name) != nullptr || transitionNamed) {
    throw OpError(OpErrorCode::NameTaken,
                  entity.name + "." + name + " is already in use; call the view something else");
  }
  SavedView view = entity.view(name) != nullptr ? *entity.view(name) : SavedView(name);
  if (const auto kind = args.optStr("kind")) view.kind = viewKindOf(*kind);
  // Checked on the merged kind, so a call that does not mention the kind is also refused when the
  // stored view is a board and the entity has no states.
  if (view.kind == ViewKind::Board && !entity.states) {
    throw OpError(OpErrorCode::NoStates,
                  "a board shows " + entity.name + " by status, and " + entity.name + " has none");
  }
  applyViewFilter(ctx, entity, args, view);
  applySpec(ctx, entity, args, view.spec);
  if (const auto home = homeOf(args)) view.home = *home;
  // The view is copied in, not moved, because the record and the answer below still read it.
  if (SavedView* existing = entity.view(name)) {
    *existing = view;
  } else {
    entity.views.push_back(view);
  }
  base::Json call{{"entity", entity.name},
                  {"name", name},
                  {"kind", view.kind.str()},
                  {"filter", view.filterText.value_or("")}};
  addSpecArgs(entity, view.spec, call);
  call["home"] = view.home;
  ctx.record("set_view", call);
  return entity.name + " " + viewLine(entity, view) + " " + viewCount(ctx, entity, view);
}

}  // namespace corvanta
