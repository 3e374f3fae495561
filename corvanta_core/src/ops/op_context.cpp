/*
 * Resolves the names given to an operation into entities and fields of the model, and gives
 * operations their SQL helpers and the record of what was done. Lookups go from exact to lenient:
 * the normalised name first, then variants and labels, and last a prefix that fits one item. The
 * find methods return null on failure, while entity and target throw errors that list what exists.
 * Returned pointers refer into the model's own vectors, so adding or removing items can invalidate
 * them.
 */
#include "corvanta_core/ops/op_context.h"

#include "corvanta_core/naming.h"
#include "corvanta_core/outline/describe.h"
#include "corvanta_core/result.h"
#include "corvanta_core/sql_names.h"

#include "base/text.h"

namespace corvanta {
namespace {

constexpr std::size_t kListedEntities = 12;
// Shorter text is not tried as a prefix, since one or two letters could pick an item by accident.
constexpr std::size_t kShortestPrefix = 3;

std::string pluralLabel(const Entity& entity) {
  return entity.plural ? *entity.plural : titleCase(plural(entity.name));
}

std::string fieldLabel(const Field& field) {
  return field.label ? *field.label : titleCase(field.name);
}

// The one item whose name starts with the text, or null when none or several do.
template <typename T>
T* uniquePrefix(std::vector<T>& items, std::string_view text) {
  T* found = nullptr;
  for (T& item : items) {
    if (!item.name.starts_with(text)) continue;
    // A second hit makes the text ambiguous: "inv" finds nothing when both "invoice" and
    // "inventory" exist.
    if (found != nullptr) return nullptr;
    found = &item;
  }
  return found;
}

Entity* lineEntityOf(AppModel& model, Entity* owner, std::string_view fieldText) {
  if (owner == nullptr) return nullptr;
  const Field* field = owner->field(normaliseName(fieldText));
  if (field == nullptr || field->type != FieldType::Lines) return nullptr;
  return field->target ? model.entity(*field->target) : nullptr;
}

}  // namespace

OpContext::OpContext(AppModel model, base::Database& db, std::int64_t seq)
    : model(std::move(model)), db(db), seq(seq) {}

// Text such as "order.lines" resolves to the entity that a Lines field points at. When the part
// after the dot is not a Lines field, the whole text is looked up as a plain name instead.
Entity* OpContext::findEntity(std::string_view text, bool loose) {
  std::size_t dot = text.find('.');
  if (dot != std::string_view::npos && dot > 0) {
    Entity* owner = findEntity(text.substr(0, dot), loose);
    if (owner != nullptr) {
      const Field* field = owner->field(normaliseName(text.substr(dot + 1)));
      if (field != nullptr && field->type == FieldType::Lines) {
        return lineEntityOf(model, owner, text.substr(dot + 1));
      }
    }
  }
  const std::string n = normaliseName(text);
  if (n.empty()) return nullptr;
  Entity* found = model.entity(n);
  // Lets a plural find its entity, so "invoices" can reach "invoice".
  if (found == nullptr) found = model.entity(singular(n));
  // A strict lookup ends here; labels and prefixes are tried only when loose is set.
  if (found != nullptr || !loose) return found;
  for (Entity& entity : model.entities) {
    if (normaliseName(entity.displayLabel()) == n || normaliseName(pluralLabel(entity)) == n) {
      return &entity;
    }
  }
  if (n.size() < kShortestPrefix) return nullptr;
  return uniquePrefix(model.entities, n);
}

Entity& OpContext::entity(std::string_view text, bool creatable) {
  if (Entity* found = findEntity(text)) return *found;
  std::optional<std::string> next;
  const std::string name = singular(normaliseName(text));
  // The error offers a set_entity call only if the singular name would be valid, so the suggested
  // step is not refused for its name.
  if (creatable && isValidName(name)) {
    next = call("set_entity", base::Json{{"name", name}});
  }
  throw OpError(OpErrorCode::UnknownEntity,
                "no entity \"" + std::string(text) + "\"" + entityList(), next);
}

std::string OpContext::entityList() const {
  if (model.entities.empty()) return {};
  // Starts with a full stop because callers append it straight to a message. Names past the first
  // kListedEntities are left out without a mark.
  std::string list = ". entities: ";
  for (std::size_t i = 0; i < model.entities.size() && i < kListedEntities; ++i) {
    if (i > 0) list += ", ";
    list += model.entities[i].name;
  }
  return list;
}

Field* OpContext::findField(Entity& entity, std::string_view text) const {
  const std::string n = normaliseName(text);
  if (n.empty()) return nullptr;
  if (Field* field = entity.field(n)) return field;
  // A reference may be asked for by an id-style name: "customer_id" loses three characters and
  // finds "customer". A field really named "customer_id" has already matched above.
  if (n.ends_with("_id")) {
    if (Field* field = entity.field(std::string_view(n).substr(0, n.size() - 3))) return field;
  }
  // On equal labels the first field in entity order wins.
  for (Field& field : entity.fields) {
    if (normaliseName(fieldLabel(field)) == n) return &field;
  }
  if (n.size() < kShortestPrefix) return nullptr;
  return uniquePrefix(entity.fields, n);
}

OpError OpContext::unknownField(const Entity& entity, std::string_view text) const {
  return OpError(OpErrorCode::UnknownField, "no field \"" + std::string(text) + "\" on " +
                                                entity.name + ". fields: " + fieldNames(entity));
}

std::pair<Entity*, Field*> OpContext::target(std::string_view text) {
  std::string_view t = base::trim(text);
  // Only the part after the last slash counts, so "a/b/invoice.total" is read as "invoice.total".
  if (std::size_t slash = t.rfind('/'); slash != std::string_view::npos) t = t.substr(slash + 1);
  const std::size_t dot = t.find('.');
  if (dot == std::string_view::npos || dot == 0) {
    // An entity takes precedence over a field of the same name.
    if (Entity* found = findEntity(t)) return {found, nullptr};
    const std::string n = normaliseName(t);
    std::vector<std::pair<Entity*, Field*>> hits;
    for (Entity& entity : model.entities) {
      if (Field* field = entity.field(n)) hits.emplace_back(&entity, field);
    }
    // A bare field name is enough when one entity has it; with several owners the error names them
    // all, so the caller can add the entity and a dot.
    if (hits.size() == 1) return hits.front();
    if (hits.empty()) {
      throw OpError(OpErrorCode::UnknownTarget,
                    "nothing named \"" + std::string(t) + "\"" + entityList());
    }
    std::string owners;
    for (const auto& [entity, field] : hits) {
      if (!owners.empty()) owners += ", ";
      owners += entity->name;
    }
    throw OpError(OpErrorCode::Ambiguous, "\"" + std::string(t) + "\" is a field of " + owners);
  }
  Entity& owner = entity(t.substr(0, dot), false);
  const std::string_view rest = t.substr(dot + 1);
  Field* field = findField(owner, rest);
  if (field == nullptr) throw unknownField(owner, rest);
  return {&owner, field};
}

// Keeps one operation: a second call replaces the first. Null arguments are dropped, and args that
// are not an object are kept as an empty object.
void OpContext::record(std::string op, const base::Json& args) {
  loggedOp = std::move(op);
  base::Json kept = base::Json::object();
  if (args.is_object()) {
    for (const auto& [key, value] : args.items()) {
      if (!value.is_null()) kept[key] = value;
    }
  }
  loggedArgs = std::move(kept);
}

void OpContext::exec(const std::string& sql) { db.prepare(sql).exec(); }

// A missing value, null or text counts as 0, and a real is cut towards zero, so 2.9 gives 2.
std::int64_t OpContext::count(const std::string& sql) {
  std::optional<base::SqlValue> value = db.scalar(sql);
  if (!value) return 0;
  if (const auto* number = std::get_if<std::int64_t>(&*value)) return *number;
  if (const auto* real = std::get_if<double>(&*value)) return static_cast<std::int64_t>(*real);
  return 0;
}

void OpContext::checkColumnFree(const Entity& entity, std::string_view name,
                                const Field* except) const {
  bool taken = isSystem(entity, name);
  for (const Field& field : entity.fields) {
    if (taken) break;
    // The exception is matched by address, so except must point at the element inside
    // entity.fields, not at a copy. Fields without a column cannot clash.
    if (&field == except || !hasColumn(field)) continue;
    taken = columnOf(field) == name;
  }
  if (taken) {
    throw OpError(OpErrorCode::NameTaken,
                  entity.name + " already stores \"" + std::string(name) + "\"");
  }
}

}  // namespace corvanta
