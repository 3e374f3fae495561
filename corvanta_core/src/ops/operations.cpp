/*
 * Keeps the table that ties each operation id to its argument keys, the function that applies it,
 * and its description, merge rule and writer. A row's position equals the number of its id, which
 * compile-time checks enforce, so finding an operation by id is a plain index. Rows that work on
 * the model come first and rows that work on data follow. That order lets operations() hand out
 * the leading part as a view, while operationTable() and operation() reach the whole table.
 */
#include "corvanta_core/ops/operations.h"

#include "base/check.h"
#include "corvanta_core/ops/automation_ops.h"
#include "corvanta_core/ops/entity_ops.h"
#include "corvanta_core/ops/field_ops.h"
#include "corvanta_core/ops/formula_ops.h"
#include "corvanta_core/ops/part_ops.h"
#include "corvanta_core/ops/restore.h"
#include "corvanta_core/ops/revert.h"
#include "corvanta_core/ops/rule_ops.h"
#include "corvanta_core/ops/state_ops.h"
#include "corvanta_core/ops/step_ops.h"
#include "corvanta_core/ops/summary_ops.h"
#include "corvanta_core/ops/tune.h"
#include "corvanta_core/ops/view_ops.h"
#include "data/data_ops.h"
#include "outline/op_sentences.h"
#include "outline/touched_paths.h"

namespace corvanta {
namespace {

namespace table_data = detail::data_ops;
namespace table_sentences = detail::sentences;
namespace table_paths = detail::touched;

using Writer = OutlineWriter;

// Adding an operation: an id in op_id.h with its word, and a row here.
constexpr std::array<Operation, kOpCount> kOperations = {{
    {OpId::SetEntity, ArgKeys("name", "kind label plural"), Apply::model(&setEntity),
     Description(&table_sentences::setEntity), MergeRule(&table_paths::entity), Writer::Main},
    {OpId::SetField, ArgKeys("entity name", "type options required"), Apply::model(&setField),
     Description(&table_sentences::setField), MergeRule(&table_paths::entityPart), Writer::Main},
    {OpId::SetRef, ArgKeys("from", "to name many required"), Apply::model(&setRef),
     Description(&table_sentences::setRef), MergeRule(&table_paths::link), Writer::Main},
    {OpId::SetLines, ArgKeys("entity", "name child adopt"), Apply::model(&setLines),
     Description(&table_sentences::setLines), MergeRule(&table_paths::lines), Writer::Main},
    {OpId::Tune, ArgKeys("prop", "name value"), Apply::model(&tune), Description::generic(),
     MergeRule::opNameOnly(), Writer::None},
    {OpId::SetNote, ArgKeys("", "name note"), Apply::model(&setNote),
     Description(&table_sentences::setNote), MergeRule(&table_paths::note), Writer::Notes},
    {OpId::Rename, ArgKeys("name new_name", ""), Apply::model(&rename),
     Description(&table_sentences::rename), MergeRule(&table_paths::rename), Writer::Main},
    {OpId::Remove, ArgKeys("name", ""), Apply::model(&remove),
     Description(&table_sentences::remove), MergeRule(&table_paths::remove), Writer::Main},
    {OpId::Show, ArgKeys("", "name"), Apply::model(&show), Description::generic(),
     MergeRule::opNameOnly(), Writer::None},
    {OpId::SetStates, ArgKeys("entity", "states final"), Apply::model(&setStates),
     Description(&table_sentences::setStates), MergeRule(&table_paths::states), Writer::Main},
    {OpId::SetTransition, ArgKeys("entity name", "from to when require"),
     Apply::model(&setTransition), Description(&table_sentences::setTransition),
     MergeRule(&table_paths::entityPart), Writer::Deferred},
    {OpId::SetFormula, ArgKeys("entity name", "formula"), Apply::model(&setFormula),
     Description(&table_sentences::setFormula), MergeRule(&table_paths::entityPart),
     Writer::Deferred},
    {OpId::SetRule, ArgKeys("entity", "name check message"), Apply::model(&setRule),
     Description(&table_sentences::setRule), MergeRule(&table_paths::entityPart), Writer::Deferred},
    {OpId::SetList, ArgKeys("entity", "columns sort group_by filter"), Apply::model(&setList),
     Description(&table_sentences::setList), MergeRule(&table_paths::list), Writer::Deferred},
    {OpId::SetView, ArgKeys("entity", "name kind filter columns sort group_by home"),
     Apply::model(&setView), Description(&table_sentences::setView),
     MergeRule(&table_paths::entityPart), Writer::Deferred},
    {OpId::SetSummary, ArgKeys("name", "entity measure group_by filter chart"),
     Apply::model(&setSummary), Description(&table_sentences::setSummary),
     MergeRule(&table_paths::summary), Writer::Deferred},
    {OpId::SetAutomation, ArgKeys("entity", "name on state every when paused"),
     Apply::model(&setAutomation), Description(&table_sentences::setAutomation),
     MergeRule(&table_paths::entityPart), Writer::Deferred},
    {OpId::SetStep,
     ArgKeys("automation", "n action entity values message choose expects to wait when"),
     Apply::model(&setStep), Description(&table_sentences::setStep), MergeRule(&table_paths::step),
     Writer::Deferred},
    {OpId::Revert, ArgKeys("to_version", "undoes"), Apply::model(&revert), Description::generic(),
     MergeRule::opNameOnly(), Writer::None},
    {OpId::Restore, ArgKeys("archive", "as"), Apply::model(&restore), Description::generic(),
     MergeRule::opNameOnly(), Writer::None},
    {OpId::ImportCsv, ArgKeys("path", "entity kind add_fields existing"),
     Apply::data(&table_data::importCsv), Description::generic(), MergeRule::opNameOnly(),
     Writer::None},
    {OpId::AddRecord, ArgKeys("entity", "values"), Apply::data(&table_data::addRecord),
     Description::generic(), MergeRule::opNameOnly(), Writer::None},
    {OpId::Find, ArgKeys("entity", "filter query limit"), Apply::data(&table_data::find),
     Description::generic(), MergeRule::opNameOnly(), Writer::None},
    {OpId::Discussion, ArgKeys("entity", "record note"), Apply::data(&table_data::discussion),
     Description::generic(), MergeRule::opNameOnly(), Writer::None},
    {OpId::UsePattern, ArgKeys("pattern name", ""), Apply::data(&table_data::usePattern),
     Description::generic(), MergeRule::opNameOnly(), Writer::None},
}};

// Checks the two things the lookups below rely on. A new row must be placed where its id falls in
// the enum, and its Apply kind must agree with isModelOp.
constexpr bool rowsAtTheirIds() {
  for (std::size_t i = 0; i < kOperations.size(); ++i) {
    // SetField stands second, so its id must be 1; swapping it with SetEntity would stop the build
    // here instead of making operation() return the wrong row.
    if (static_cast<std::size_t>(kOperations[i].id) != i) return false;
    // Catches a row built with Apply::data for an id that isModelOp accepts, and the reverse.
    if (isModelOp(kOperations[i].id) != kOperations[i].apply.isModel()) return false;
  }
  return true;
}
// A word left out of WordsOf<OpId> reads as an empty one.
constexpr bool everyIdHasAWord() {
  for (std::string_view word : WordsOf<OpId>::kWords) {
    if (word.empty()) return false;
  }
  return true;
}
// Both checks run while compiling, so a mistake in the table or the words cannot reach a running
// program.
static_assert(everyIdHasAWord(), "each operation id has its stored word");
static_assert(rowsAtTheirIds(),
              "each operation's row stands at its id and applies as its kind says");

}  // namespace

// Compares whole words in the two blank-separated lists. In "entity name" the key "name" first
// meets "entity", the seven characters up to and including the blank are cut off, and the
// remaining "name" matches; "nam" would not. The lists need single blanks between words, since a
// doubled one would read as an empty key.
bool ArgKeys::has(std::string_view key) const {
  for (std::string_view list : {_required, _optional}) {
    // An empty list, such as the required keys of Show, is skipped without a comparison.
    while (!list.empty()) {
      const std::size_t blank = list.find(' ');
      // For the last word blank is npos, and substr then takes all that is left.
      if (list.substr(0, blank) == key) return true;
      // This must stop before the cut below: npos + 1 wraps to 0, nothing would be removed, and
      // the loop would not end.
      if (blank == std::string_view::npos) break;
      list.remove_prefix(blank + 1);
    }
  }
  return false;
}

const std::array<Operation, kOpCount>& operationTable() { return kOperations; }

std::span<const Operation, kModelOpCount> operations() {
  // A view into the constant table, so nothing is copied and it stays valid for the whole run. It
  // holds the model operations only as long as their rows stand ahead of the data rows, so a new
  // model operation belongs before ImportCsv.
  return std::span<const Operation, kModelOpCount>(kOperations.data(), kModelOpCount);
}

const Operation& operation(OpId id) {
  // Unknown has no row, so it must be stopped before its value is used as an index. Callers
  // holding a name that may not be known should use findOperation, which answers with null.
  CHECK(id != OpId::Unknown, "no operation for an unknown name");
  return kOperations[static_cast<std::size_t>(id)];
}

// Finds model operations only: the name of a data operation such as ImportCsv or Find gives null,
// just as an unrecognised name does. Callers have to test the result before using it.
const Operation* findOperation(std::string_view name) {
  const OpName known = OpName::fromText(name);
  if (!isModelOp(known)) return nullptr;
  // Passing isModelOp is what makes this index sound, since those ids have their rows in the
  // table.
  return &kOperations[static_cast<std::size_t>(known.id())];
}

// Lists the model operations in table order, separated by a comma and a blank; data operations do
// not appear.
std::string operationNames() {
  std::string names;
  for (const Operation& operation : operations()) {
    if (!names.empty()) names += ", ";
    names += operation.name;
  }
  return names;
}

}  // namespace corvanta
