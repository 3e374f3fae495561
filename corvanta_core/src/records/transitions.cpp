// Moving records between states, deleting them, and rendering automation
// messages for them.

#include "base/sqlite.h"
#include "base/text.h"
#include "base/text_walk.h"
#include "corvanta_core/formula/compile.h"
#include "corvanta_core/formula/tree.h"
#include "corvanta_core/formula/upkeep.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/records/records.h"
#include "corvanta_core/sql_names.h"
#include "engine/app_access.h"
#include "records/group_labels.h"
#include "records/write_statement.h"

namespace corvanta {
namespace {

using base::Json;

// The guard as written, each comparison with exactly one blank on each side.
std::string spacedGuard(std::string_view text) {
  // The two-character operators must stand before their one-character parts. Otherwise "<=" would
  // match "<" first and come out as "<  =" in pieces. With this order "total>=100" becomes "total
  // >= 100".
  static constexpr std::string_view kOperators[] = {"<=", ">=", "!=", "=", "<", ">"};
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    std::string_view found;
    for (std::string_view op : kOperators) {
      if (text.substr(at).starts_with(op)) {
        found = op;
        break;
      }
    }
    if (found.empty()) {
      out += text[at++];
      continue;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    out += " " + std::string(found) + " ";
    at += found.size();
    while (at < text.size() && text[at] == ' ') ++at;
  }
  return out;
}

// Text made of blanks alone counts as empty, while 0 and false count as filled.
bool isFilled(const Json& value) {
  if (value.is_null()) return false;
  return !value.is_string() || !base::isAllUnicodeSpace(value.get_ref<const std::string&>());
}

}  // namespace

// The first status field in the entity's order wins. The pointer refers into `entity` and lives no
// longer than its field list.
const Field* Records::statusField(const Entity& entity) const {
  for (const Field& field : entity.fields) {
    if (field.type == FieldType::Status) return &field;
  }
  return nullptr;
}

// A transition from "*" starts in any state, but one that would lead back to the current state is
// left out. Guards are not evaluated here, so a listed transition may still be refused by whyNot.
std::vector<const Transition*> Records::transitionsFrom(
    const Entity& entity, const std::optional<std::string>& state) const {
  std::vector<const Transition*> out;
  if (!entity.states || !state) return out;
  for (const Transition& transition : entity.states->transitions) {
    if ((transition.from == *state || transition.from == "*") && transition.to != *state)
      out.push_back(&transition);
  }
  return out;
}

// Lets the database evaluate the guard against the stored row and answers nothing when the
// transition is allowed. A caller testing unsaved values must therefore write them first, as
// tryDraft does.
std::optional<std::string> Records::whyNot(const Entity& entity, const Transition& transition,
                                           std::int64_t id) {
  if (transition.when.is_null()) return std::nullopt;
  // A guard that compares with a missing value yields SQL NULL; coalesce makes that 0, so it
  // refuses.
  base::Statement statement = detail::AppAccess::db(_app).prepare(
      "SELECT coalesce((" + compileCondition(_app.model(), entity, transition.when) +
      "), 0) AS ok FROM " + q(entity.name) + " t WHERE t.\"id\" = ?");
  statement.bind(1, id);
  // Only a result of exactly 1 lets the transition pass. A record that does not exist gives no row
  // and is refused with the same text.
  if (statement.step() && !statement.isNull(0) && statement.getDouble(0) == 1) return std::nullopt;
  return titleCase(transition.name) + " needs " + spacedGuard(transition.whenText.value_or(""));
}

std::map<std::string, std::string> Records::blockedTransitions(std::string_view entityName,
                                                               std::int64_t id, const Json& lines,
                                                               const Json& values) {
  return tryDraft(entityName, values, id, lines, false, true).blocked;
}

// Answers questions about unsaved values by really saving them inside a savepoint, reading the
// results and rolling back. The answers thus come from the same code as a true save. Failures
// derived from std::exception turn into empty answers and are not thrown on.
DraftTrial Records::tryDraft(std::string_view entityName, const Json& values,
                             std::optional<std::int64_t> id, const Json& lines, bool row,
                             bool blocked) {
  const Entity& owner = entity(entityName);
  std::vector<const Transition*> guarded;
  // A record without an id has no blocked transitions to report. For an existing one, each guarded
  // transition is tried, whatever state the record is in.
  if (blocked && id && owner.states) {
    for (const Transition& transition : owner.states->transitions) {
      if (!transition.when.is_null()) guarded.push_back(&transition);
    }
  }
  DraftTrial trial;
  // When nothing would be read back, the trial save is skipped altogether.
  if (!row && guarded.empty()) return trial;
  base::Savepoint savepoint(detail::AppAccess::db(_app), "cv_preview");
  try {
    const std::int64_t saved =
        saveRecord(owner, values, id, lines, std::nullopt, std::nullopt, false);
    // Each answer fails on its own, as the two trial saves did.
    if (row) {
      try {
        trial.row = getRow(owner, saved);
      } catch (const std::exception&) {
        trial.row.reset();
      }
    }
    try {
      for (const Transition* transition : guarded) {
        // The guard sees the draft's values, because this runs between the save and the rollback.
        // `id` is set whenever `guarded` has entries.
        if (auto reason = whyNot(owner, *transition, *id))
          trial.blocked[transition->name] = *reason;
      }
    } catch (const std::exception&) {
      // A partial list would make the untested transitions look open, so it is dropped whole; a
      // row already read is kept.
      trial.blocked.clear();
    }
  } catch (const std::exception&) {
    trial = DraftTrial{};
  }
  // Reached after success and after a caught failure alike, so the draft does not stay in the
  // database.
  savepoint.rollback();
  return trial;
}

// Runs all checks that need just the stored record before anything is written: the transition
// exists, the record is in its starting state, the guard holds, and the required fields are
// filled. The first failing check decides which RecordError the caller sees.
void Records::transition(std::string_view entityName, std::int64_t id, std::string_view name) {
  const Entity& owner = entity(entityName);
  if (!owner.states) throw RecordError(owner.displayLabel() + " has no states");
  const Transition* move = owner.states->transition(name);
  if (!move) throw RecordError("no transition \"" + std::string(name) + "\"");
  const Field* status = statusField(owner);
  if (!status) throw RecordError("no status field");
  const std::optional<RowData> record = getRow(owner, id);
  if (!record)
    throw RecordError(owner.displayLabel() + " #" + std::to_string(id) + " no longer exists");
  const Json& state = (*record)[status->name];
  // A record whose state is null matches "*" alone and is otherwise reported as unset.
  if (move->from != "*" && (!state.is_string() || state.get<std::string>() != move->from)) {
    throw RecordError(titleCase(move->name) + " needs " + titleCase(move->from) + ", this one is " +
                      titleCase(state.is_null() ? "unset" : textForm(state)));
  }
  if (auto reason = whyNot(owner, *move, id)) throw RecordError(*reason);
  std::vector<std::string> missing;
  // The empty fields are gathered first, so one message names them all. A required name that is no
  // field of the entity appears as it is written.
  for (const std::string& required : move->require) {
    if (isFilled((*record)[required])) continue;
    const Field* field = owner.field(required);
    missing.push_back(field ? detail::fieldLabel(*field) : required);
  }
  if (!missing.empty()) {
    std::string labels;
    for (const std::string& label : missing) labels += (labels.empty() ? "" : ", ") + label;
    throw RecordError("Fill in " + labels + " first", move->require);
  }
  // The new state, the rule check and the event belong together: release is reached only when none
  // of them has thrown.
  base::Savepoint savepoint(detail::AppAccess::db(_app), "cv_transition");
  detail::execWrite(statement("UPDATE " + q(owner.name) + " SET " + q(columnOf(*status)) +
                              " = ?, \"updated_at\" = ? WHERE \"id\" = ?"),
                    {move->to, _app.ts(), id});
  // The rules are checked after the update so that they judge the record in its new state.
  checkRules(owner, id, std::nullopt);
  event(owner, id, "entered_state", move->to);
  savepoint.release();
}

// Refuses while another record links here through a single-valued field, and stops at the first
// linking entity that has any. The counting is done before the savepoint, so a refusal has written
// nothing.
void Records::remove(std::string_view entityName, std::int64_t id) {
  const Entity& owner = entity(entityName);
  for (const auto& [linking, field] : relatedLists(owner)) {
    if (field->many) continue;
    const std::int64_t count = detail::AppAccess::db(_app).scalarInt(
        "SELECT count(*) AS n FROM " + q(linking->name) + " WHERE " + q(columnOf(*field)) + " = ?",
        {id});
    if (count == 0) continue;
    // One referring record is named by the entity's label, more by its plural, which is derived
    // from the name when the model gives none.
    const std::string what = count == 1
                                 ? linking->displayLabel()
                                 : linking->plural.value_or(titleCase(plural(linking->name)));
    throw RecordError(std::to_string(count) + " " + what + " still refer to this " +
                      base::toLower(owner.displayLabel()));
  }
  base::Savepoint savepoint(detail::AppAccess::db(_app), "cv_delete");
  std::optional<std::string> state;
  const Field* status = owner.kind == EntityKind::Line ? nullptr : statusField(owner);
  // The state is read before the delete, since the event needs it and the row is gone afterwards.
  if (status) state = stateOf(owner, *status, id);
  detail::execWrite(statement("DELETE FROM " + q(owner.name) + " WHERE \"id\" = ?"), {id});
  // Deleting an id that does not exist changes no rows and so records no event. The count belongs
  // to the latest write, so no other statement may come between.
  if (owner.kind != EntityKind::Line && detail::AppAccess::db(_app).changes() > 0)
    event(owner, id, "deleted", state);
  savepoint.release();
}

// Joins literal strings with evaluated formulas in the order of the parts. Parts that are neither
// text nor an object with an "ast" are skipped, and anything but an array gives an empty message.
std::string Records::renderMessage(std::string_view entityName, std::int64_t id,
                                   const Json& parts) {
  const Entity& owner = entity(entityName);
  std::string text;
  for (const Json& part : parts.is_array() ? parts : Json::array()) {
    if (part.is_string()) {
      text += part.get<std::string>();
      continue;
    }
    if (!part.is_object() || !part.contains("ast")) continue;
    const Json& tree = part.at("ast");
    const Json result = evaluate(owner.name, id, tree);
    // Declared outside the branch that fills it, because `shown` may point into it until the value
    // is formatted.
    std::optional<Field> madeUp;
    const Field* shown = nullptr;
    const FormulaNode node(tree);
    if (node.is(NodeKind::Path) && node.segments() && !node.segments()->empty() &&
        node.segments()->back().is_string()) {
      // For a path, the field named by its last segment decides the format, so the value is shown
      // with that field's own settings and not merely by its type.
      if (auto owned = ownerOfField(_app.model(), node.segments()->back().get<std::string>()))
        shown = owned->second;
    }
    if (!shown) {
      // A computed expression has no field of its own; a nameless one with the compiled type
      // stands in for formatting.
      madeUp = Field("", "", compileExpression(_app.model(), owner, tree).type);
      shown = &*madeUp;
    }
    if (shown->type == FieldType::Ref && result.is_number_integer()) {
      const Entity* target = shown->target ? _app.model().entity(*shown->target) : nullptr;
      const std::optional<RowData> row =
          target ? getRow(*target, result.get<std::int64_t>()) : std::nullopt;
      // A link is shown by its target's title. When the target record is gone, the part adds
      // nothing to the message.
      if (row) text += titleOf(*target, row->values);
      continue;
    }
    text += formatValue(*shown, result, _app.model().currency, _zone);
  }
  return text;
}

}  // namespace corvanta
