#pragma once
// The names of the operations a caller may ask the engine for, as ids: the
// twenty model operations in the order in which they are listed, then the
// data operations of a batch, which work on records, files and patterns.
// The stored word of each id is its name in journals, batches and outline
// edits; an OpName read from a name this version does not know keeps the
// name as it stood, so a journal written by a newer version still reads.
//
// Threading: constants and pure functions, safe from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "corvanta_core/word.h"

namespace corvanta {

enum class OpId : std::uint8_t {
  // The model operations.
  SetEntity,
  SetField,
  SetRef,
  SetLines,
  Tune,
  SetNote,
  Rename,
  Remove,
  Show,
  SetStates,
  SetTransition,
  SetFormula,
  SetRule,
  SetList,
  SetView,
  SetSummary,
  SetAutomation,
  SetStep,
  Revert,
  Restore,
  // The data operations.
  ImportCsv,
  AddRecord,
  Find,
  Discussion,
  UsePattern,
  Unknown,
};

// The number of operations and of model operations; the model operations
// are the ids before the first data operation.
inline constexpr std::size_t kOpCount = static_cast<std::size_t>(OpId::Unknown);
inline constexpr std::size_t kModelOpCount = static_cast<std::size_t>(OpId::ImportCsv);

template <>
struct WordsOf<OpId> {
  static constexpr std::array<std::string_view, kOpCount> kWords = {
      "set_entity",     "set_field",      "set_ref",  "set_lines",  "tune",
      "set_note",       "rename",         "remove",   "show",       "set_states",
      "set_transition", "set_formula",    "set_rule", "set_list",   "set_view",
      "set_summary",    "set_automation", "set_step", "revert",     "restore",
      "import_csv",     "add_record",     "find",     "discussion", "use_pattern"};
};

// An operation name as called or stored: a known id, or Unknown with the name.
using OpName = Word<OpId>;

// Other names callers use for an operation, each with the operation it names.
struct OpSynonym {
  std::string_view word;
  OpId id;
};
inline constexpr std::array<OpSynonym, 1> kOpSynonyms = {{{"entity_from_csv", OpId::ImportCsv}}};

// The operation a name calls, synonyms included; names are matched exactly.
inline OpName opName(std::string_view name) {
  for (const OpSynonym& synonym : kOpSynonyms) {
    if (synonym.word == name) return synonym.id;
  }
  return OpName::fromText(name);
}

// The stored word of a known operation.
constexpr std::string_view opWord(OpId id) { return enumText(id); }

constexpr bool isModelOp(OpId id) { return static_cast<std::size_t>(id) < kModelOpCount; }
constexpr bool isDataOp(OpId id) { return !isModelOp(id) && id != OpId::Unknown; }
// Whether the operation only reads: it runs on a snapshot of the committed
// data and never takes the write lock (CorvantaApp::reading).
constexpr bool onlyReads(OpId id) { return id == OpId::Show || id == OpId::Find; }

}  // namespace corvanta
