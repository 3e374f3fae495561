/*
 * Defines the status flow of an entity and the named transitions between its states. setStates
 * turns state names into a path with side states, makes sure that a status field exists, rebuilds
 * the transitions and moves stored records whose status no longer fits. setTransition changes or
 * adds one transition in a flow that must already exist, and may add its target state. Both work
 * on entity.states, where isAuto separates generated transitions, which are rebuilt with the flow,
 * from manual ones, which are carried over while their states remain. Changes are recorded under
 * normalised names.
 */
#include "corvanta_core/ops/state_ops.h"

#include <algorithm>

#include "base/sqlite.h"
#include "base/text.h"
#include "corvanta_core/formula/compile.h"
#include "corvanta_core/formula/resolve.h"
#include "corvanta_core/formula/upkeep.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/ops/archive.h"
#include "corvanta_core/ops/record_tables.h"
#include "corvanta_core/outline/describe.h"
#include "corvanta_core/result.h"
#include "corvanta_core/sql_names.h"
#include "corvanta_core/types.h"

namespace corvanta {
namespace {

// A final state named with one of these words is a way out of the flow, not
// its last step, so it becomes a side state rather than joining the path.
constexpr std::string_view kClosingWords[] = {"cancelled", "canceled", "void",      "voided",
                                              "rejected",  "declined", "abandoned", "withdrawn",
                                              "expired",   "lost",     "failed"};

bool inList(const std::vector<std::string>& items, std::string_view item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

bool isClosingWord(std::string_view name) {
  return std::find(std::begin(kClosingWords), std::end(kClosingWords), name) !=
         std::end(kClosingWords);
}

// The normalised, valid, distinct state names of a list argument.
std::vector<std::string> stateNamesOf(const Args& args, std::string_view key) {
  std::vector<std::string> names;
  for (const std::string& item : args.strList(key).value_or(std::vector<std::string>{})) {
    std::string name = normaliseName(item);
    // Unusable names are skipped without an error. Names that normalise alike count once, at the
    // place of the first.
    if (!isValidName(name) || inList(names, name)) continue;
    names.push_back(std::move(name));
  }
  return names;
}

// Path states come first, then side states, which is also the order in which error messages list
// them.
std::vector<std::string> knownStates(const StatusFlow& flow) {
  std::vector<std::string> known = flow.order;
  known.insert(known.end(), flow.side.begin(), flow.side.end());
  return known;
}

// Makes the entity's status field when it has none; answers the status field.
Field& ensureStatusField(OpContext& ctx, Entity& entity) {
  // A field of the status type is used whatever its name is; only when there is none does the name
  // "status" matter.
  if (Field* existing = statusField(entity)) return *existing;
  Field* named = entity.field("status");
  if (named == nullptr) {
    Field field(ctx.model.newId("f"), "status", FieldType::Status);
    addColumn(ctx, entity, field);
    entity.fields.push_back(std::move(field));
    // The push may move the whole vector, so Field pointers taken before this call no longer hold.
    // The returned reference lasts until the fields change again.
    return entity.fields.back();
  }
  // Only a field of a plain type may be taken over as the status; any other type is refused, so
  // its contents are left alone.
  if (!isPlainType(named->type)) {
    throw OpError(OpErrorCode::NameTaken, entity.name + ".status is already in use");
  }
  convertColumn(ctx, entity, *named, TypeWord(FieldType::Text));
  named->type = FieldType::Status;
  // Choices and default belong to the field's former type; from now on the flow says which values
  // are allowed.
  named->options.reset();
  named->defaultValue = nullptr;
  return *named;
}

// The new flow's automatic transitions, then the old manual ones whose ends
// are still states; a kept manual transition replaces any of its name.
std::vector<Transition> mergedTransitions(const StatusFlow& flow,
                                          const std::optional<StatusFlow>& old) {
  std::vector<Transition> transitions = autoTransitions(flow);
  if (!old) return transitions;
  for (const Transition& transition : old->transitions) {
    if (transition.isAuto) continue;
    // "*" stands for any state and is not in the flow's lists, so it has to be let through
    // separately.
    const bool fromKept = transition.from == "*" || isFlowState(flow, transition.from);
    if (!fromKept || !isFlowState(flow, transition.to)) continue;
    // The generated transition of the same name goes first, so that a name stays unique. If
    // mark_done was edited by hand, the edited one takes the place of the new mark_done.
    std::erase_if(transitions, [&](const Transition& t) { return t.name == transition.name; });
    transitions.push_back(transition);
  }
  return transitions;
}

std::string stateLiterals(const StatusFlow& flow) {
  std::string literals;
  for (const std::string& state : knownStates(flow)) {
    if (!literals.empty()) literals += ", ";
    literals += base::quoteLiteral(state);
  }
  return literals;
}

// Moves every record whose status is missing or no longer a state to the
// first state; outdated values are copied into an archive column first.
void placeRowsOnThePath(OpContext& ctx, Entity& entity, const Field& field,
                        const StatusFlow& flow) {
  const std::string table = q(entity.name);
  const std::string column = q(columnOf(field));
  // In SQL, NULL NOT IN (...) is NULL and not true, so this test does not match records without a
  // status. The last update therefore asks for IS NULL as well.
  const std::string known = column + " NOT IN (" + stateLiterals(flow) + ")";
  const std::int64_t outdated =
      ctx.count("SELECT count(*) FROM " + table + " WHERE " + column + " IS NOT NULL AND " + known);
  // The path must have at least one state; setStates returns or throws before it gets here without
  // any.
  const std::string& first = flow.order.front();
  // Records that merely lack a status have nothing worth keeping, so they alone do not cause an
  // archive column.
  if (outdated > 0) {
    const std::string keep = archiveName(ctx, field.name);
    ctx.exec("ALTER TABLE " + table + " ADD COLUMN " + q(keep) + " TEXT");
    // The copy must run before the update below, which overwrites the same values. Records with a
    // valid status keep NULL in the archive column.
    ctx.exec("UPDATE " + table + " SET " + q(keep) + " = " + column + " WHERE " + known);
    ctx.model.archived.push_back(archiveEntry(
        ctx, ArchiveKind::Column, entity.name + "." + field.name, keep, field.toJson(), entity.id));
    ctx.notes.push_back(std::to_string(outdated) + " " + entity.name +
                        " records had a status that is no longer a state and start again at " +
                        first + "; the old values are kept in the archive.");
  }
  ctx.exec("UPDATE " + table + " SET " + column + " = " + base::quoteLiteral(first) + ", " +
           q("updated_at") + " = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE " + column +
           " IS NULL OR " + known);
}

// "*" for the words meaning any state, else the normalised name.
std::string fromState(const std::string& text) {
  // These words are tested before the name is normalised, so a state called "all" or "any" cannot
  // be given as the start of a transition.
  const std::string lower = base::asciiLower(text);
  if (lower == "*" || lower == "any" || lower == "all" || lower == "anywhere") return "*";
  return normaliseName(text);
}

// conditionAndRequire reads the condition under the same six keys. A key added to one list must be
// added to the other, or its clearing words would be parsed as a formula.
constexpr std::string_view kConditionKeys[] = {"when", "condition", "guard",
                                               "if",   "only_if",   "check"};

// Whether any condition key holds a word that clears the condition.
bool clearsCondition(const Args& args) {
  // Every key is looked at, and one clearing word under any of them is enough, even if another key
  // holds a real condition.
  for (std::string_view key : kConditionKeys) {
    const base::Json* value = args.raw(key);
    if (value == nullptr) continue;
    const std::string word = base::asciiLower(argText(*value));
    if (word.empty() || word == "none" || word == "always" || word == "true" || word == "null") {
      return true;
    }
  }
  return false;
}

// The range from tab to carriage return covers tab, line feed, vertical tab, form feed and
// carriage return, independent of the locale.
bool isAsciiBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Whether the word stands in the text with white space on both sides.
bool standsAsWord(std::string_view text, std::string_view word) {
  for (std::size_t at = text.find(word); at != std::string_view::npos;
       at = text.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    // Both neighbours must exist and be blank. "paid and sent" matches, while "brand" and an "and"
    // at the very start or end do not.
    if (at > 0 && end < text.size() && isAsciiBlank(text[at - 1]) && isAsciiBlank(text[end])) {
      return true;
    }
  }
  return false;
}

// A required item that reads as a condition rather than a field name.
bool isConditionItem(std::string_view item) {
  // "total > 0" is caught by its operator and "paid and sent" by the word, while a plain
  // "customer" is taken as a field name.
  if (item.find_first_of("<>=!()") != std::string_view::npos) return true;
  return standsAsWord(item, "and") || standsAsWord(item, "or");
}

std::string joinedStates(const StatusFlow& flow) {
  std::string text;
  for (const std::string& state : knownStates(flow)) text += (text.empty() ? "" : ", ") + state;
  return text;
}

// Makes `to` a side state (and a final one when reached from anywhere).
void addTargetState(StatusFlow& flow, const std::string& to, const std::string& from,
                    const std::string& toArgument) {
  if (!isValidName(to)) {
    throw OpError(OpErrorCode::BadName, "\"" + toArgument + "\" cannot be used as a name");
  }
  // A state first met as a target is no step of the path, so it is added beside it and existing
  // records need no move. For example, a transition from "*" to "cancelled" makes cancelled both a
  // side state and a final one.
  flow.side.push_back(to);
  if (from == "*") flow.final.push_back(to);
}

// The condition text and the required fields' names of the arguments.
std::pair<std::string, std::optional<std::vector<std::string>>> conditionAndRequire(
    OpContext& ctx, Entity& entity, const Args& args) {
  // The keys are those of kConditionKeys. The text may still be a clearing word such as "none";
  // setTransition checks for that before it parses anything.
  std::string condition =
      args.optStrOf({"when", "condition", "guard", "if", "only_if", "check"}).value_or("");
  const std::optional<std::vector<std::string>> items = args.strList("require");
  if (!items) return {condition, std::nullopt};
  std::vector<std::string> fields;
  for (const std::string& item : *items) {
    // An item such as "total > 0" in the require list moves to the condition, since it names no
    // single field.
    if (isConditionItem(item)) {
      condition += (condition.empty() ? "" : " and ") + item;
      continue;
    }
    const Field* field = ctx.findField(entity, item);
    if (field == nullptr) throw ctx.unknownField(entity, item);
    // The resolved name is compared and stored, so a field given in two spellings is required
    // once.
    if (!inList(fields, field->name)) fields.push_back(field->name);
  }
  // An empty list still counts as given and makes setTransition replace the stored requirements,
  // while a missing argument leaves them as they are.
  return {condition, fields};
}

}  // namespace

// Answers the first field of the status type, or null when the entity has none.
Field* statusField(Entity& entity) {
  for (Field& field : entity.fields) {
    if (field.type == FieldType::Status) return &field;
  }
  return nullptr;
}

// Each path state but the first can be reached from the one before it, and each side state from
// anywhere. The path open, doing, done with the side state cancelled gives mark_doing (open to
// doing), mark_done (doing to done) and mark_cancelled (from "*").
std::vector<Transition> autoTransitions(const StatusFlow& flow) {
  std::vector<Transition> transitions;
  for (std::size_t i = 1; i < flow.order.size(); ++i) {
    transitions.emplace_back("mark_" + flow.order[i], flow.order[i - 1], flow.order[i]);
    transitions.back().isAuto = true;
  }
  for (const std::string& side : flow.side) {
    transitions.emplace_back("mark_" + side, "*", side);
    transitions.back().isAuto = true;
  }
  return transitions;
}

std::string setStates(OpContext& ctx, const Args& args) {
  Entity& entity = ctx.entity(args.str("entity"));
  std::vector<std::string> states = stateNamesOf(args, "states");
  // Without usable states the call only reads: it describes the present status field and records
  // nothing.
  if (states.empty()) {
    const Field* field = statusField(entity);
    if (field == nullptr)
      throw OpError(OpErrorCode::NeedsStates, "set_states needs the states in order");
    return describeField(entity, *field);
  }
  std::vector<std::string> finals = stateNamesOf(args, "final");
  std::vector<std::string> extras;
  std::copy_if(finals.begin(), finals.end(), std::back_inserter(extras),
               [&](const std::string& name) { return !inList(states, name); });
  // If none of the final states is among the states, the first is taken as the missing last step,
  // unless it is a closing word. States open, doing with final done give the path open, doing,
  // done; with final cancelled the path stays as it is and cancelled becomes a side state.
  if (!extras.empty() && extras.size() == finals.size() && !isClosingWord(extras.front())) {
    states.push_back(extras.front());
    extras.erase(extras.begin());
  }
  // Without any final state the last step of the path is the final one. This must come before
  // states is moved into the flow.
  if (finals.empty()) finals.push_back(states.back());

  Field& field = ensureStatusField(ctx, entity);
  StatusFlow flow;
  flow.order = std::move(states);
  flow.side = std::move(extras);
  flow.final = std::move(finals);
  // The old flow is still in entity.states at this point; it has to be merged before the next line
  // replaces it.
  flow.transitions = mergedTransitions(flow, entity.states);
  entity.states = flow;
  // Runs last, as it needs both the status column and the finished list of states.
  placeRowsOnThePath(ctx, entity, field, flow);

  // The path already holds any final state added to it above, so reading these values again gives
  // the same path and side states.
  ctx.record("set_states",
             base::Json{{"entity", entity.name}, {"states", flow.order}, {"final", flow.final}});
  return describeField(entity, field);
}

}  // namespace corvanta

namespace corvanta {

std::string setTransition(OpContext& ctx, const Args& args) {
  Entity& entity = ctx.entity(args.str("entity"));
  const std::string nameArgument = args.str("name");
  const std::string name = normaliseName(nameArgument);
  if (!isValidName(name)) {
    throw OpError(OpErrorCode::BadName, "\"" + nameArgument + "\" cannot be used as a name");
  }
  const Transition* existing = entity.states ? entity.states->transition(name) : nullptr;
  const std::optional<std::string> fromArgument = args.optStr("from");
  // With neither a value nor an existing transition, this call has to throw, because the next line
  // would read from a null pointer. The same holds for "to" below.
  if (!fromArgument && existing == nullptr) args.str("from");
  const std::string from = fromState(fromArgument ? *fromArgument : existing->from);
  const std::optional<std::string> toArgument = args.optStr("to");
  if (!toArgument && existing == nullptr) args.str("to");
  const std::string to = normaliseName(toArgument ? *toArgument : existing->to);

  // The error carries a set_states call built from the two ends: open to done proposes the states
  // open, done, and a start of "*" proposes the target alone.
  if (!entity.states) {
    base::Json states = base::Json::array();
    if (from != "*") states.push_back(from);
    states.push_back(to);
    throw OpError(OpErrorCode::NoStates, entity.name + " has no states",
                  call("set_states", base::Json{{"entity", entity.name}, {"states", states}}));
  }
  StatusFlow& flow = *entity.states;
  // An unknown start is refused, whereas an unknown target is added to the flow just below.
  if (from != "*" && !isFlowState(flow, from)) {
    throw OpError(OpErrorCode::UnknownState, "no state \"" + from + "\" on " + entity.name +
                                                 ". states: " + joinedStates(flow));
  }
  if (!isFlowState(flow, to)) addTargetState(flow, to, from, toArgument.value_or(to));

  auto [conditionText, require] = conditionAndRequire(ctx, entity, args);
  // A clearing word wins over everything else, including conditions that came in through the
  // require list.
  const bool cleared = clearsCondition(args);
  base::Json tree;
  if (!cleared && !conditionText.empty()) {
    try {
      tree = parseFormula(ctx.model, entity, conditionText);
      // The compiled result is not used. The call is there to refuse a condition that can be
      // parsed but not compiled.
      compileCondition(ctx.model, entity, tree);
    } catch (const FormulaError& e) {
      throw OpError(OpErrorCode::BadFormula, e.what());
    }
  }

  Transition* transition = flow.transition(name);
  if (transition == nullptr) {
    flow.transitions.emplace_back(name, from, to);
    // Adding may move the vector, so the pointer is taken afresh and the earlier one, existing,
    // must not be used from here on.
    transition = &flow.transitions.back();
  }
  transition->from = from;
  transition->to = to;
  // From here on the transition counts as manual, even if it began as a generated one, so
  // mergedTransitions keeps it and set_note accepts a note on it.
  transition->isAuto = false;
  if (require) transition->require = std::move(*require);
  if (cleared) {
    transition->when = nullptr;
    transition->whenText.reset();
  } else if (!tree.is_null()) {
    // The stored text is rendered from the tree, not copied from the input, and must be made
    // before the tree is moved away. When no condition was given the tree is null and the old
    // condition stays.
    transition->whenText = renderFormula(ctx.model, entity, tree);
    transition->when = std::move(tree);
  }

  // The ends are written out even if the call left them to the existing transition, so the entry
  // does not depend on it.
  base::Json recorded{{"entity", entity.name}, {"name", name}, {"from", from}, {"to", to}};
  if (!transition->require.empty()) recorded["require"] = transition->require;
  if (transition->whenText) recorded["when"] = *transition->whenText;
  ctx.record("set_transition", recorded);
  return describeTransition(*transition, entity);
}

bool isFlowState(const StatusFlow& flow, std::string_view name) {
  return inList(flow.order, name) || inList(flow.side, name);
}

bool isStateOf(const Entity& entity, std::string_view name) {
  return entity.states && isFlowState(*entity.states, name);
}

}  // namespace corvanta
