#pragma once
// The application model: the complete definition of one application (its
// entities with fields, states, rules, lists, views and automations; its
// summaries; the archive of removed parts whose data is kept). Plain data with
// lookups and an exact JSON form; every change goes through the operations.
//
// Conventions:
// - Entities, fields and automations have ids "e<n>", "f<n>", "a<n>" from
//   one counter per model (nextId), never reused; other parts go by name.
// - Collections are ordered; lookups compare exactly and return the first
//   match in list order, or null. A returned pointer stays valid until the
//   list that holds it changes.
// - The compact text of toJsonText() is the identity of a model version: key
//   order, omitted defaults and number forms never vary, and
//   fromJson(toJson(m)) == m.
//
// Threading: values; a model is used by one thread at a time.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "corvanta_core/model_automation.h"
#include "corvanta_core/model_parts.h"
#include "corvanta_core/word.h"

namespace corvanta {

// Format version written into every model JSON.
inline constexpr std::string_view kModelSchemaVersion = "0.1";

// The kinds of entity; Unknown keeps a word that is no kind.
enum class EntityKind : std::uint8_t { Master, Document, Log, Line, Unknown };

template <>
struct WordsOf<EntityKind> {
  static constexpr std::array<std::string_view, 4> kWords = {"master", "document", "log", "line"};
};

using KindWord = Word<EntityKind>;

struct Entity {
  Entity() = default;
  Entity(std::string id, std::string name, KindWord kind, std::string title,
         std::optional<std::string> parent = std::nullopt);
  // The kind given as its stored word (unknown words are kept).
  Entity(std::string id, std::string name, std::string_view kindText, std::string title,
         std::optional<std::string> parent = std::nullopt);

  std::string id;
  // Also the name of the entity's table.
  std::string name;
  KindWord kind;
  std::optional<std::string> label;
  std::optional<std::string> plural;
  // Name of the field that names a record.
  std::string title;
  // For a line entity, the name of its document entity.
  std::optional<std::string> parent;
  std::optional<std::string> note;
  std::vector<Field> fields;
  std::optional<StatusFlow> states;
  std::vector<Rule> rules;
  // Absent means the list derived from the fields.
  std::optional<ListSpec> list;
  std::vector<SavedView> views;
  std::vector<Automation> automations;

  Field* field(std::string_view name);
  const Field* field(std::string_view name) const;
  Field* fieldById(std::string_view id);
  const Field* fieldById(std::string_view id) const;
  SavedView* view(std::string_view name);
  const SavedView* view(std::string_view name) const;
  Rule* rule(std::string_view name);
  const Rule* rule(std::string_view name) const;
  Automation* automation(std::string_view name);
  const Automation* automation(std::string_view name) const;

  // plural() of the name; the plural label plays no part.
  std::string pluralName() const;
  // The label, else the title case of the name.
  std::string displayLabel() const;

  base::Json toJson() const;
  static Entity fromJson(const base::Json& json, const std::string& path = "entity");
  bool operator==(const Entity&) const = default;
};

struct AppModel {
  AppModel() = default;
  explicit AppModel(std::string name);

  std::string name;
  std::optional<std::string> label;
  // Three-letter upper-case currency code for showing money values.
  std::optional<std::string> currency;
  std::optional<std::string> note;
  std::int64_t nextId = 1;
  std::vector<Entity> entities;
  std::vector<Summary> summaries;
  std::vector<Archived> archived;

  // prefix + nextId, then nextId grows by one.
  std::string newId(std::string_view prefix);

  Entity* entity(std::string_view name);
  const Entity* entity(std::string_view name) const;
  Entity* entityById(std::string_view id);
  const Entity* entityById(std::string_view id) const;
  Summary* summary(std::string_view name);
  const Summary* summary(std::string_view name) const;
  // The entities whose parent is `name`, in model order.
  std::vector<Entity*> linesOf(std::string_view name);
  std::vector<const Entity*> linesOf(std::string_view name) const;

  // A deep copy that shares nothing with this model; it writes the same JSON.
  AppModel clone() const;

  base::Json toJson() const;
  // The compact JSON text stored as one model version.
  std::string toJsonText() const;
  // Reads the decoded top-level object. Throws ModelJsonError on a missing
  // required key or a value of the wrong type; there is no partial result.
  static AppModel fromJson(const base::Json& json);
  // Parses and reads a stored text; a malformed or truncated text or an
  // unreadable model gives the error "bad_model_json" with the reason.
  static base::Result<AppModel> fromJsonText(std::string_view text);

  bool operator==(const AppModel&) const = default;
};

}  // namespace corvanta
