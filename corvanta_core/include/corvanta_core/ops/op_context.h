#pragma once
// OpContext: everything one operation run works with. The engine builds it
// around a deep copy of its current model, its open app.db connection and the
// sequence number the run will be journalled under, sets `confirmed`, calls
// the operation inside its savepoint and afterwards reads back the notes,
// consents, flags and the canonical call the operation recorded.
//
// The lookups are loose: names are normalised, entity names also made
// singular, labels and unique prefixes count. Pointers and references into
// `model` stay valid until the list that holds the part changes.
//
// Threading: one run on the GUI thread; the connection is borrowed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/sqlite.h"
#include "corvanta_core/model.h"
#include "corvanta_core/ops/op_error.h"

namespace corvanta {

struct OpContext {
  // Takes the working copy; db must outlive the context.
  OpContext(AppModel model, base::Database& db, std::int64_t seq);

  AppModel model;
  base::Database& db;
  // Used in archive names and archive entries of this run.
  std::int64_t seq;
  std::vector<std::string> notes;
  std::optional<std::string> loggedOp;
  std::optional<base::Json> loggedArgs;
  // A change that loses values may go ahead without asking.
  bool confirmed = false;
  // Consent texts of lossy changes that went ahead because of `confirmed`.
  std::vector<std::string> consents;
  // Journal the run even when the model JSON did not change.
  bool forceLog = false;
  // The answer is shown as it stands (no "ok ", no notes).
  bool showOnly = false;

  // Loose entity lookup; never throws.
  Entity* findEntity(std::string_view text, bool loose = true);
  // findEntity, else throws "unknown_entity" with the entity list and, when
  // creatable and the singular is a valid name, a set_entity hint.
  Entity& entity(std::string_view text, bool creatable = true);
  // ". entities: " and the first 12 entity names, or "" without entities.
  std::string entityList() const;
  // Loose field lookup; never throws.
  Field* findField(Entity& entity, std::string_view text) const;
  // The "unknown_field" error for the text (returned, not thrown).
  OpError unknownField(const Entity& entity, std::string_view text) const;
  // What a tune, rename, remove or show is aimed at: an entity (field null)
  // or a field of an entity. Throws unknown_entity, unknown_field,
  // unknown_target or ambiguous.
  std::pair<Entity*, Field*> target(std::string_view text);
  // The call to journal instead of the called one; null values are dropped.
  void record(std::string op, const base::Json& args);

  // One statement on db; SQLite errors pass up unchanged.
  void exec(const std::string& sql);
  // The integer in the first column of the first row (0 without a row).
  std::int64_t count(const std::string& sql);
  // Throws "name_taken" when the name is a system column of the entity or the
  // column of one of its fields other than `except` (may be null).
  void checkColumnFree(const Entity& entity, std::string_view name,
                       const Field* except = nullptr) const;
};

}  // namespace corvanta
