#pragma once
// The table of every error code an operation (a model or a data operation)
// or the engine around it can answer, with what it means. Screens and tests key on these codes; the
// texts beside them are documentation for people reading a journal.
//
// Each code is one line of the lists below: its enumerator, its word (the
// text OpError and OpResult carry, and journals and agents read) and its
// meaning. The enum, its word table and the three tables of meanings are all
// made from these lines, so a code is added in one place.
//
// Threading: constant data.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "corvanta_core/word.h"

// X(Enumerator, "word", "meaning") for each code operations raise through
// OpError.
#define CORVANTA_OP_ERROR_CODES(X)                                                               \
  X(MissingArgument, "missing_argument", "a required argument is absent or blank")               \
  X(BadArgument, "bad_argument", "an argument has the wrong form")                               \
  X(BadName, "bad_name", "a name does not give a valid identifier")                              \
  X(NameTaken, "name_taken", "a name or column is already used by something else")               \
  X(UnknownEntity, "unknown_entity", "no entity of that name")                                   \
  X(UnknownField, "unknown_field", "no field of that name on the entity")                        \
  X(UnknownTarget, "unknown_target", "the named thing is neither an entity nor a field")         \
  X(Ambiguous, "ambiguous", "a name fits more than one thing")                                   \
  X(UnknownType, "unknown_type", "a field type word that is not known")                          \
  X(LineTarget, "line_target", "a link aimed at a line entity of another entity")                \
  X(NestedLines, "nested_lines", "lines asked for on a line entity")                             \
  X(CannotAdopt, "cannot_adopt", "an existing entity cannot become line items")                  \
  X(NeedsConsent, "needs_consent",                                                               \
    "a type change would empty stored values and was not confirmed")                             \
  X(LastField, "last_field", "an entity would have no field left that can be its title")         \
  X(UnknownProp, "unknown_prop", "a tune property that is not known")                            \
  X(BadValue, "bad_value", "a value that does not fit the property or the field type")           \
  X(BadTitle, "bad_title", "a field that cannot be an entity's title")                           \
  X(NoNumber, "no_number", "a number prefix on an entity without an auto-number field")          \
  X(NeedsField, "needs_field", "a field property aimed at an entity")                            \
  X(NoUnique, "no_unique", "unique asked for a field without a column of its own")               \
  X(Duplicates, "duplicates", "unique asked for a field whose values repeat")                    \
  X(NoDefault, "no_default", "a default for a field type that takes none")                       \
  X(AutoTransition, "auto_transition", "a note on a transition that set_states made")            \
  X(EntityArchived, "entity_archived",                                                           \
    "the entity an archive entry belongs to is gone or archived")                                \
  X(UnknownArchive, "unknown_archive", "nothing in the archive has that name")                   \
  X(Gone, "gone", "archived values or tables are no longer in the database")                     \
  X(ParentArchived, "parent_archived", "a line entity's parent is not there to restore it into") \
  X(TargetArchived, "target_archived", "a link's target entity is not there")                    \
  X(BadFormula, "bad_formula",                                                                   \
    "a formula, condition or message placeholder does not parse, compile or run")                \
  X(UnknownVersion, "unknown_version", "no model version of that number")                        \
  X(NotArchived, "not_archived", "a revert needs an entity that is not in the archive")          \
  X(CannotUndo, "cannot_undo", "rows cannot be taken back because they were linked since")       \
  X(NeedsStates, "needs_states", "states must be given in order")                                \
  X(UnknownState, "unknown_state", "a state the entity does not have")                           \
  X(NoStates, "no_states", "the entity has no states and the operation needs them")              \
  X(UnknownRule, "unknown_rule", "no rule of that name on the entity")                           \
  X(LineList, "line_list", "a list or view asked for on a line entity")                          \
  X(BadKind, "bad_kind", "a view kind other than list or board")                                 \
  X(NotGroupable, "not_groupable", "grouping by a field that cannot group")                      \
  X(NotListable, "not_listable", "a many-valued field as a list column")                         \
  X(BadChart, "bad_chart", "a chart word that is not known")                                     \
  X(BadMeasure, "bad_measure", "a summary measure other than count, sum, avg, min, max")         \
  X(NotADate, "not_a_date", "a period grouping on a field that is no date")                      \
  X(UnknownSummary, "unknown_summary", "no summary of that name")                                \
  X(BadEvent, "bad_event", "an automation trigger word that is not known")                       \
  X(BadSchedule, "bad_schedule", "a schedule text that cannot be read")                          \
  X(LineEntity, "line_entity", "an automation or a created record on a line entity")             \
  X(UnknownAutomation, "unknown_automation", "no automation of that name")                       \
  X(BadAction, "bad_action", "a step action that is not known")                                  \
  X(BadStep, "bad_step", "a step number that does not exist")                                    \
  X(BadWait, "bad_wait", "a wait text that is no duration")                                      \
  X(Duplicate, "duplicate", "a field set or asked for twice in one step")                        \
  X(NotSettable, "not_settable", "a step sets a field that cannot be set")                       \
  X(BadAnswer, "bad_answer", "an ask step's answer form that cannot be used")                    \
  X(NotAnswerable, "not_answerable", "an ask step expects a field a form cannot edit")           \
  X(NotChoice, "not_choice", "a choose step on a field that is no choice")                       \
  X(BadMessage, "bad_message", "a \"{\" in a message is not closed")

// X(Enumerator, "word", "meaning") for each code the data operations
// (imports, records, patterns) answer.
#define CORVANTA_DATA_ERROR_CODES(X)                                                     \
  X(UnknownPattern, "unknown_pattern", "a pattern word that is not known")               \
  X(NoFile, "no_file", "no file of that name where files are looked for")                \
  X(NotCsv, "not_csv", "a file to import that is no .csv, .tsv or .txt file")            \
  X(TooBig, "too_big", "a file over the import size limit")                              \
  X(Unreadable, "unreadable", "a file that cannot be read or is not UTF-8 text")         \
  X(BadCsv, "bad_csv", "a file whose text is not valid CSV")                             \
  X(NoRows, "no_rows", "a file with no rows to import")                                  \
  X(NoColumns, "no_columns", "no column of the file names a field of the entity")        \
  X(LineRecord, "line_record", "a record of a line entity asked for outside its parent") \
  X(Computed, "computed", "a value given for a field the app fills in")                  \
  X(NoSuchRecord, "no_such_record", "no record of that title")                           \
  X(Refused, "refused", "the record layer refused a write, or an operation the import needed")

// The codes the engine adds around an operation run: X for a code of its
// own, AGAIN(Enumerator, "meaning") for one that operations raise too, with
// the engine's meaning of it.
#define CORVANTA_ENGINE_ERROR_CODES(X, AGAIN)                                                    \
  X(UnknownOp, "unknown_op", "no operation of that name")                                        \
  X(BreaksFormula, "breaks_formula", "the change breaks a formula, view, summary or automation") \
  X(Internal, "internal", "the changed model fails validation, or an unexpected failure")        \
  X(Busy, "busy", "the database is locked by another writer")                                    \
  AGAIN(CannotUndo, "the turn cannot be undone")                                                 \
  X(NoAsk, "no_ask", "no open consent question of that id")

namespace corvanta {

#define CORVANTA_ERROR_ENUMERATOR(id, word, meaning) id,
#define CORVANTA_ERROR_WORD(id, word, meaning) word,
#define CORVANTA_ERROR_ROW(id, word, meaning) ErrorCode{OpErrorCode::id, word, meaning},
#define CORVANTA_ERROR_ROW_AGAIN(id, meaning) \
  ErrorCode{OpErrorCode::id, enumText(OpErrorCode::id), meaning},
#define CORVANTA_ERROR_NONE(id, meaning)

// An error code as an enumerator; Unknown for a code no line names.
enum class OpErrorCode : std::uint8_t {
  CORVANTA_OP_ERROR_CODES(CORVANTA_ERROR_ENUMERATOR)
      CORVANTA_DATA_ERROR_CODES(CORVANTA_ERROR_ENUMERATOR)
          CORVANTA_ENGINE_ERROR_CODES(CORVANTA_ERROR_ENUMERATOR, CORVANTA_ERROR_NONE) Unknown,
};

inline constexpr std::size_t kOpErrorCodeCount = static_cast<std::size_t>(OpErrorCode::Unknown);

template <>
struct WordsOf<OpErrorCode> {
  static constexpr std::array<std::string_view, kOpErrorCodeCount> kWords = {
      CORVANTA_OP_ERROR_CODES(CORVANTA_ERROR_WORD) CORVANTA_DATA_ERROR_CODES(CORVANTA_ERROR_WORD)
          CORVANTA_ENGINE_ERROR_CODES(CORVANTA_ERROR_WORD, CORVANTA_ERROR_NONE)};
};

struct ErrorCode {
  OpErrorCode id;
  std::string_view code;
  std::string_view meaning;
};

// The codes operations raise through OpError.
inline constexpr auto kOpErrorCodes =
    std::to_array<ErrorCode>({CORVANTA_OP_ERROR_CODES(CORVANTA_ERROR_ROW)});

// The codes the data operations answer.
inline constexpr auto kDataErrorCodes =
    std::to_array<ErrorCode>({CORVANTA_DATA_ERROR_CODES(CORVANTA_ERROR_ROW)});

// The codes the engine adds around an operation run.
inline constexpr auto kEngineErrorCodes = std::to_array<ErrorCode>(
    {CORVANTA_ENGINE_ERROR_CODES(CORVANTA_ERROR_ROW, CORVANTA_ERROR_ROW_AGAIN)});

#undef CORVANTA_ERROR_ENUMERATOR
#undef CORVANTA_ERROR_WORD
#undef CORVANTA_ERROR_ROW
#undef CORVANTA_ERROR_ROW_AGAIN
#undef CORVANTA_ERROR_NONE

// The code a word names; Unknown for any other word.
constexpr OpErrorCode opErrorCode(std::string_view word) { return enumFromText<OpErrorCode>(word); }

}  // namespace corvanta
