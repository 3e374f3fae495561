#pragma once
// What the outline diff shares between its files: the model's entities by
// name after the entity renames, the model's parts as the outline reads them,
// and the note calls.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "corvanta_core/model.h"
#include "corvanta_core/op_call.h"
#include "corvanta_core/outline/parsed_outline.h"
#include "outline/text_helpers.h"

namespace corvanta::detail {

// The model's entities by name, built once per diff; a rename makes the new
// name answer with the old entity and the old name answer nothing.
class ModelEntities {
 public:
  // The model must outlive this.
  explicit ModelEntities(const AppModel& model) {
    _byName.reserve(model.entities.size());
    for (const Entity& entity : model.entities) _byName.emplace(entity.name, &entity);
  }
  // The entity of that name, or null.
  const Entity* find(std::string_view name) const {
    auto found = _byName.find(name);
    return found == _byName.end() ? nullptr : found->second;
  }
  // `to` must outlive this.
  void rename(std::string_view from, std::string_view to) {
    const Entity* entity = find(from);
    _byName.erase(from);
    _byName[to] = entity;
  }

 private:
  // Views of the names in the model or the outline diffed.
  std::unordered_map<std::string_view, const Entity*> _byName;
};

// Per entity name, the new name -> old name of each field the diff renames.
using FieldRenames = std::unordered_map<std::string, std::unordered_map<std::string, std::string>>;

// A model field as the outline carries it: what the writer does not write
// (options of a non-choice, the required mark of a formula) is left out.
OutlineField fromModel(const Field& field);
// The required mark of fromModel(field).
inline bool requiredInOutline(const Field& field) {
  return field.required && field.type != FieldType::Formula && field.type != FieldType::Lines &&
         field.type != FieldType::AutoNumber;
}

// What a field's key is made of (OutlineField::key), as views into the
// field it was taken from, which must outlive it.
struct FieldKeyParts {
  TypeWord type;
  std::string_view target;
  bool many = false;
  // The options of a field read from the outline or of a model's field;
  // none when both are null.
  struct Options {
    const OutlineNames* read = nullptr;
    const std::vector<std::string>* model = nullptr;
    bool set() const { return read || model; }
    std::size_t size() const { return read ? read->size() : model ? model->size() : 0; }
    std::string_view operator[](std::size_t i) const {
      return read ? std::string_view((*read)[i]) : std::string_view((*model)[i]);
    }
  };
  Options options;
  std::string_view formula;
};
FieldKeyParts keyParts(const OutlineField& field);
// The key parts of fromModel(field), made without copying the field.
FieldKeyParts modelKeyParts(const Field& field);
// Whether the keys of the parts are the same, without making them.
bool sameKey(const FieldKeyParts& a, const FieldKeyParts& b);
// The options normalised and joined by "|", as the key has them.
std::string normalOptions(const FieldKeyParts::Options& options);

// Whether fromModel(model) has the key of `field`, as sameKey of their parts
// answers, read straight from the two fields: only options, which need
// normalising, go through the parts.
inline bool sameKeyAsModel(const Field& model, const OutlineField& field) {
  if (model.type != field.type) return false;
  const bool linked = model.type == FieldType::Ref || model.type == FieldType::Lines;
  if ((linked ? textOf(model.target) : std::string_view()) != textOf(field.target)) {
    return false;
  }
  if ((model.type == FieldType::Ref && model.many) != field.many) return false;
  std::string_view formula;
  if (model.type == FieldType::Formula) {
    formula = model.formulaText ? std::string_view(*model.formulaText) : "?";
  }
  const std::string_view written = textOf(field.formula);
  if (formula != written && !sameBare(formula, written)) return false;
  const bool modelOptions =
      model.type == FieldType::Choice && model.options && !model.options->empty();
  if (!modelOptions && (!field.options || field.options->empty())) return true;
  // Options written as the model holds them need no normalising.
  if (modelOptions && field.options && field.options->size() == model.options->size()) {
    const std::vector<std::string>& held = *model.options;
    const OutlineNames& read = *field.options;
    std::size_t i = 0;
    while (i < held.size() && held[i] == read[i]) ++i;
    if (i == held.size()) return true;
  }
  return sameKey(modelKeyParts(model), keyParts(field));
}

// A summary of the entity as the outline reads it.
OutlineSummary summaryFromModel(const Entity& entity, const Summary& summary);

// The compact outline text of the app's head and note, the given entities of
// the model (in that order) and every summary.
std::string compactOutlineOf(const AppModel& model,
                             const std::vector<std::reference_wrapper<const Entity>>& entities);

// A model as the reader reads its own compact outline, made once for many
// diffs against that model: per model entity (by its place), the entity
// read, when it says just what the model's entity says, else null. An
// entity of an edited outline equal to that one says the same, so the diff
// passes it by without reading the model's entity again. Keeps a view of
// the model, which must outlive it and not change. Immutable once made.
struct BaseReading {
  explicit BaseReading(const AppModel& base);
  BaseReading(const BaseReading&) = delete;
  BaseReading& operator=(const BaseReading&) = delete;

  const AppModel& model;
  ParsedOutline reading;
  // Views into `reading`, one per model entity.
  std::vector<const OutlineEntity*> unchanged;
};

// The calls of outlineDiff. With `partial`, the outline holds only some of
// the model's entities, which must all be in the model under the same name:
// the model's entities it leaves out are taken as unchanged, not removed.
// `base` (may be null) is a reading of `model` that spares comparing the
// entities it finds unchanged; one of another model is not used.
std::vector<OpCall> outlineDiffOf(const AppModel& model, const ParsedOutline& outline, bool partial,
                                  const BaseReading* base = nullptr);

// The deferred calls in an order the engine can apply: each set_formula
// after the set_formula calls of the formula fields it reads, and the other
// calls of an entity after the set_formula calls of that entity and of the
// formula fields their conditions read. Calls already in such an order keep
// it; a cycle of formulas is left for the engine to refuse.
std::vector<OpCall> orderDeferred(const ParsedOutline& outline, std::vector<OpCall> calls);

// The set_note calls that the outline's notes need, in outline order. The
// entities marked in `unchanged` (one mark per entity of the outline) are
// known to have the notes of their model entities and are not compared.
std::vector<OpCall> noteCalls(const AppModel& model, const ParsedOutline& outline,
                              const ModelEntities& entities, const FieldRenames& renames,
                              const std::vector<bool>& unchanged);

// The note of the entity's status field (its first), the empty text for
// none.
std::string_view statusNote(const Entity& entity);

class NoteCalls;

// Whether an entity of the outline has the notes of the model's entity, as
// noteCalls compares them when the diff renames none of its fields. Keeps
// its buffers from one entity to the next.
class SameNotes {
 public:
  SameNotes();
  ~SameNotes();
  SameNotes(const SameNotes&) = delete;
  SameNotes& operator=(const SameNotes&) = delete;
  bool operator()(const OutlineEntity& entity, const Entity& model);

 private:
  std::unique_ptr<NoteCalls> _calls;
};

}  // namespace corvanta::detail
