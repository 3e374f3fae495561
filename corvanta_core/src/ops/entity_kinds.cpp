// Kinds of entities: the words that name them, changing an entity's kind,
// guessing the parent of new line items, and the hint about missing links.

#include <array>
#include <set>

#include "corvanta_core/naming.h"
#include "corvanta_core/ops/entity_ops.h"
#include "corvanta_core/ops/record_tables.h"
#include "corvanta_core/sql_names.h"

namespace corvanta {
namespace {

struct KindSynonym {
  std::string_view word;
  EntityKind kind;
};

// Words are matched exactly as they stand, so "lines" needs its own row beside "line". A new row
// needs the array size raised too.
constexpr std::array<KindSynonym, 15> kKindWords = {{
    {"master", EntityKind::Master},
    {"reference", EntityKind::Master},
    {"lookup", EntityKind::Master},
    {"list", EntityKind::Master},
    {"document", EntityKind::Document},
    {"doc", EntityKind::Document},
    {"transaction", EntityKind::Document},
    {"log", EntityKind::Log},
    {"event", EntityKind::Log},
    {"history", EntityKind::Log},
    {"journal", EntityKind::Log},
    {"line", EntityKind::Line},
    {"lines", EntityKind::Line},
    {"detail", EntityKind::Line},
    {"child", EntityKind::Line},
}};

std::optional<EntityKind> kindOfWord(std::string_view word) {
  for (const KindSynonym& entry : kKindWords) {
    if (entry.word == word) return entry.kind;
  }
  return std::nullopt;
}

// The statement that fills an implicit field in for rows that exist already.
std::optional<std::string> fillSql(const Entity& entity, const Field& field) {
  const std::string table = q(entity.name);
  const std::string column = q(columnOf(field));
  if (field.type == FieldType::AutoNumber) {
    // Numbers each row by how many ids are not above its own: rows with ids 3, 7 and 9 get 1, 2
    // and 3, so gaps in the ids leave no gaps in the numbers.
    return "UPDATE " + table + " SET " + column + " = (SELECT count(*) FROM " + table +
           " AS o WHERE o." + q("id") + " <= " + table + "." + q("id") + ")";
  }
  if (field.type == FieldType::Date) {
    return "UPDATE " + table + " SET " + column + " = substr(" + q("created_at") + ", 1, 10)";
  }
  if (field.type == FieldType::Datetime)
    return "UPDATE " + table + " SET " + column + " = " + q("created_at");
  // Fields of other types stay unfilled in the rows that exist already.
  return std::nullopt;
}

Entity* onlyOne(const std::vector<Entity*>& found) {
  return found.size() == 1 ? found.front() : nullptr;
}

// A field called status counts whatever its type, so a plain choice field of that name is enough.
bool hasDateOrStatus(const Entity& entity) {
  for (const Field& field : entity.fields) {
    if (field.type == FieldType::Date || field.type == FieldType::Datetime ||
        field.type == FieldType::Status || field.name == "status") {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<EntityKind> kindOf(const std::optional<std::string>& word) {
  if (!word) return std::nullopt;
  const std::string n = normaliseName(*word);
  if (auto kind = kindOfWord(n)) return kind;
  // The whole text is tried first, then its words from the left, and the first hit wins: the words
  // event and list give Log, not Master.
  for (std::string_view part : nameWords(n)) {
    if (auto kind = kindOfWord(part)) return kind;
  }
  return std::nullopt;
}

bool looksLikeLines(std::string_view name) {
  const std::vector<std::string_view> words = nameWords(name);
  // One word alone, such as "item", does not count. The words are compared in the singular, so a
  // plural name has to be made singular first.
  if (words.size() < 2) return false;
  for (std::string_view word : words) {
    if (word == "line" || word == "item" || word == "detail" || word == "entry") return true;
  }
  return false;
}

// Only adds what the new kind needs: fields of the old kind stay, and a field that already has an
// implicit field's name is kept as it is.
void changeKind(OpContext& ctx, Entity& entity, EntityKind kind) {
  entity.kind = kind;
  for (Field& field : implicitFields(ctx.model, kind, entity.name)) {
    if (entity.field(field.name) != nullptr) continue;
    ctx.checkColumnFree(entity, columnOf(field));
    entity.fields.push_back(field);
    addColumn(ctx, entity, field);
    // The statement writes to the new column, so it can run only after addColumn.
    if (auto sql = fillSql(entity, field)) ctx.exec(*sql);
  }
}

// Tries the strongest sign first: names, then documents, then entities with a date or status. For
// "order_line" with the entities order and sales_order, both end in a word of the name, but only
// order is a prefix, so order is the parent.
Entity* guessParent(OpContext& ctx, std::string_view name) {
  std::set<std::string, std::less<>> words;
  for (std::string_view part : nameWords(name)) words.insert(singular(part));
  std::vector<Entity*> prefixed;
  std::vector<Entity*> endsInWord;
  std::vector<Entity*> documents;
  std::vector<Entity*> dated;
  for (Entity& entity : ctx.model.entities) {
    if (entity.kind == EntityKind::Line) continue;
    // The added underscore keeps an entity named "ord" from matching "order_line".
    if (name.starts_with(entity.name + "_")) prefixed.push_back(&entity);
    if (words.contains(nameWords(entity.name).back())) endsInWord.push_back(&entity);
    if (entity.kind == EntityKind::Document) documents.push_back(&entity);
    if (hasDateOrStatus(entity)) dated.push_back(&entity);
  }
  if (Entity* found = onlyOne(prefixed)) return found;
  if (Entity* found = onlyOne(endsInWord)) return found;
  // Several matches by name mean the parent is in doubt, so the weaker signs below are not asked.
  if (prefixed.size() > 1 || endsInWord.size() > 1) return nullptr;
  // If there are documents, they alone decide: two of them give no parent, even when just one
  // entity is dated.
  if (!documents.empty()) return onlyOne(documents);
  return onlyOne(dated);
}

// Answers an empty string when there is nothing to suggest, so the caller can append the result as
// it is.
std::string linkHint(const OpContext& ctx, const Entity& entity) {
  if (entity.kind != EntityKind::Log && entity.kind != EntityKind::Document) return {};
  std::vector<std::string> masters;
  for (const Entity& other : ctx.model.entities) {
    if (other.kind == EntityKind::Master && other.name != entity.name)
      masters.push_back(other.name);
  }
  if (masters.empty()) return {};
  std::string choices;
  std::string targets;
  for (std::size_t i = 0; i < masters.size() && i < 3; ++i) {
    choices += (i > 0 ? " or " : "") + masters[i];
    targets += (i > 0 ? "|" : "") + masters[i];
  }
  // One master gives its bare name; customer and item give "<customer|item>", a choice for the
  // reader to fill in. At most three are listed.
  const std::string target = masters.size() == 1 ? masters.front() : "<" + targets + ">";
  return ". Not linked yet: if each " + entity.name + " is about one " + choices +
         ", set_ref from " + entity.name + " to " + target;
}

}  // namespace corvanta
