#pragma once
// The table of every error code an operation or the engine around it can
// answer, with what it means. Screens and tests key on these codes; the
// texts beside them are documentation for people reading a journal.
//
// Threading: constant data.

#include <array>
#include <string_view>

namespace corvanta {

struct ErrorCode {
  std::string_view code;
  std::string_view meaning;
};

// The codes operations raise through OpError.
inline constexpr auto kOpErrorCodes = std::to_array<ErrorCode>({
    {"missing_argument", "a required argument is absent or blank"},
    {"bad_argument", "an argument has the wrong form"},
    {"bad_name", "a name does not give a valid identifier"},
    {"name_taken", "a name or column is already used by something else"},
    {"unknown_entity", "no entity of that name"},
    {"unknown_field", "no field of that name on the entity"},
    {"unknown_target", "the named thing is neither an entity nor a field"},
    {"ambiguous", "a name fits more than one thing"},
    {"unknown_type", "a field type word that is not known"},
    {"line_target", "a link aimed at a line entity of another entity"},
    {"nested_lines", "lines asked for on a line entity"},
    {"cannot_adopt", "an existing entity cannot become line items"},
    {"needs_consent", "a type change would empty stored values and was not confirmed"},
    {"last_field", "an entity would have no field left that can be its title"},
    {"unknown_prop", "a tune property that is not known"},
    {"bad_value", "a value that does not fit the property or the field type"},
    {"bad_title", "a field that cannot be an entity's title"},
    {"no_number", "a number prefix on an entity without an auto-number field"},
    {"needs_field", "a field property aimed at an entity"},
    {"no_unique", "unique asked for a field without a column of its own"},
    {"duplicates", "unique asked for a field whose values repeat"},
    {"no_default", "a default for a field type that takes none"},
    {"auto_transition", "a note on a transition that set_states made"},
    {"entity_archived", "the entity an archive entry belongs to is gone or archived"},
    {"unknown_archive", "nothing in the archive has that name"},
    {"gone", "archived values or tables are no longer in the database"},
    {"parent_archived", "a line entity's parent is not there to restore it into"},
    {"target_archived", "a link's target entity is not there"},
    {"bad_formula", "a formula, condition or message placeholder does not parse, compile or run"},
    {"unknown_version", "no model version of that number"},
    {"not_archived", "a revert needs an entity that is not in the archive"},
    {"cannot_undo", "rows cannot be taken back because they were linked since"},
    {"needs_states", "states must be given in order"},
    {"unknown_state", "a state the entity does not have"},
    {"no_states", "the entity has no states and the operation needs them"},
    {"unknown_rule", "no rule of that name on the entity"},
    {"line_list", "a list or view asked for on a line entity"},
    {"bad_kind", "a view kind other than list or board"},
    {"not_groupable", "grouping by a field that cannot group"},
    {"not_listable", "a many-valued field as a list column"},
    {"bad_chart", "a chart word that is not known"},
    {"bad_measure", "a summary measure other than count, sum, avg, min, max"},
    {"not_a_date", "a period grouping on a field that is no date"},
    {"unknown_summary", "no summary of that name"},
    {"bad_event", "an automation trigger word that is not known"},
    {"bad_schedule", "a schedule text that cannot be read"},
    {"line_entity", "an automation or a created record on a line entity"},
    {"unknown_automation", "no automation of that name"},
    {"bad_action", "a step action that is not known"},
    {"bad_step", "a step number that does not exist"},
    {"bad_wait", "a wait text that is no duration"},
    {"duplicate", "a field set or asked for twice in one step"},
    {"not_settable", "a step sets a field that cannot be set"},
    {"bad_answer", "an ask step's answer form that cannot be used"},
    {"not_answerable", "an ask step expects a field a form cannot edit"},
    {"not_choice", "a choose step on a field that is no choice"},
    {"bad_message", "a \"{\" in a message is not closed"},
});

// The codes the engine adds around an operation run.
inline constexpr auto kEngineErrorCodes = std::to_array<ErrorCode>({
    {"unknown_op", "no operation of that name"},
    {"breaks_formula", "the change breaks a formula, view, summary or automation"},
    {"internal", "the changed model fails validation, or an unexpected failure"},
    {"busy", "the database is locked by another writer"},
    {"cannot_undo", "the turn cannot be undone"},
    {"no_ask", "no open consent question of that id"},
});

}  // namespace corvanta
