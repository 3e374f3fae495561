#pragma once
// How set_step reads the loose parts of a step from its arguments: field
// values, the message with formulas in braces, the answers of an ask, the
// recipient and the wait. Each reader checks what it reads against the model
// and throws OpError with the code and text a caller is shown; every formula
// is read over the automation's entity.
//
// Threading: the GUI thread, inside the operation's savepoint.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "corvanta_core/model.h"
#include "corvanta_core/ops/args.h"
#include "corvanta_core/ops/op_context.h"

namespace corvanta::detail {

// The field types an ask can have the person fill in.
bool isAnswerType(FieldType type);

// A formula over an entity: its tree, its rendered text and value type.
struct StepFormula {
  base::Json tree;
  std::string text;
  TypeWord type;
};

// Parses and compiles a formula text as an expression over `home`. Throws
// FormulaError.
StepFormula stepExpression(const AppModel& model, const Entity& home, std::string_view text);

// The field values the arguments give under values, set, fields, changes or
// data (the first present): a map, a list of {field, value} maps, a JSON
// object text, or "field = formula" pieces split at commas. Nothing when no
// key is present.
std::optional<std::vector<std::pair<std::string, base::Json>>> stepValues(const Args& args);

// Why a formula of that value type may not be stored in the field, or
// nothing when it may.
std::optional<std::string> settableReason(const Field& field, const TypeWord& formulaType);

// The values V checked against the target entity and compiled over `home`.
// Throws unknown_field, not_settable, duplicate, missing_argument or
// bad_formula.
std::vector<StepValue> checkedStepValues(OpContext& ctx, const Entity& home, Entity& target,
                                         const std::vector<std::pair<std::string, base::Json>>& v);

// The parts of a message: literal texts kept as they stand, and for each
// "{formula}" a map with ast and text. Line breaks become blanks first, so
// the message keeps its one-line form. Throws bad_message or bad_formula.
std::vector<base::Json> parseStepMessage(const AppModel& model, const Entity& home,
                                         std::string_view message);

// Reads choose and expects of an ask step into `step`; `old` is the step being
// replaced, if any. Throws unknown_field, not_choice, not_answerable,
// duplicate or bad_answer.
void readStepAnswers(OpContext& ctx, Entity& home, const Args& args, const AutomationStep* old,
                     AutomationStep& step);

// Reads the recipient of a notify or ask step into `step`. Throws bad_formula
// or bad_answer (a recipient with expected fields).
void readStepRecipient(const AppModel& model, const Entity& home, const Args& args,
                       const AutomationStep* old, AutomationStep& step);

// Reads the duration or the date formula of a wait step into `step`. Throws
// missing_argument, bad_wait or bad_formula.
void readStepWait(const AppModel& model, const Entity& home, const Args& args,
                  const AutomationStep* old, AutomationStep& step);

}  // namespace corvanta::detail
