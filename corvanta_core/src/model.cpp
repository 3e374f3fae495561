/*
 * Builds the parts of an application model and finds them again by name or id. Each single-item
 * lookup runs through firstWith, a linear scan that returns a pointer into the owning vector, so a
 * result is borrowed and may dangle once that vector grows or loses elements. Constructors that
 * take text turn it into a word type through fromText and delegate to the constructor that takes
 * the word. New ids come from a counter held in the model itself.
 */
#include "corvanta_core/model.h"

#include "corvanta_core/naming.h"

namespace corvanta {
namespace {

// First element whose member equals the key, or null.
template <typename T, typename Member>
T* firstWith(std::vector<T>& items, Member member, std::string_view key) {
  // Vector order decides between duplicates: the earlier item is returned and the later one cannot
  // be reached by this key.
  for (T& item : items) {
    if (item.*member == key) return &item;
  }
  return nullptr;
}

// Chosen when the lookup method is const, since the member vector is then const too; the caller
// gets a pointer it cannot write through.
template <typename T, typename Member>
const T* firstWith(const std::vector<T>& items, Member member, std::string_view key) {
  for (const T& item : items) {
    if (item.*member == key) return &item;
  }
  return nullptr;
}

}  // namespace

// The parameters hide the members of the same name, so each std::move takes from the parameter
// while the name before the parenthesis is the member.
Field::Field(std::string id, std::string name, TypeWord type)
    : id(std::move(id)), name(std::move(name)), type(std::move(type)) {}

Field::Field(std::string id, std::string name, std::string_view typeText)
    : Field(std::move(id), std::move(name), TypeWord::fromText(typeText)) {}

Transition::Transition(std::string name, std::string from, std::string to)
    : name(std::move(name)), from(std::move(from)), to(std::move(to)) {}

Transition* StatusFlow::transition(std::string_view name) {
  return firstWith(transitions, &Transition::name, name);
}
const Transition* StatusFlow::transition(std::string_view name) const {
  return firstWith(transitions, &Transition::name, name);
}

ListSpec::ListSpec(std::vector<std::string> columns, std::optional<std::string> sort,
                   bool descending, std::optional<std::string> groupBy)
    : columns(std::move(columns)),
      sort(std::move(sort)),
      descending(descending),
      groupBy(std::move(groupBy)) {}

// Neither descending nor note counts, so a spec that only sets descending is still empty. An
// engaged sort or groupBy counts even if its string is empty.
bool ListSpec::isEmpty() const { return columns.empty() && !sort && !groupBy; }

SavedView::SavedView(std::string name, Word<ViewKind> kind, ListSpec spec)
    : name(std::move(name)), kind(std::move(kind)), spec(std::move(spec)) {}

SavedView::SavedView(std::string name, std::string_view kindText, ListSpec spec)
    : SavedView(std::move(name), Word<ViewKind>::fromText(kindText), std::move(spec)) {}

AutomationStep::AutomationStep(ActionWord action) : action(std::move(action)) {}

AutomationStep::AutomationStep(std::string_view actionText)
    : AutomationStep(ActionWord::fromText(actionText)) {}

Automation::Automation(std::string id, std::string name, EventWord on)
    : id(std::move(id)), name(std::move(name)), on(std::move(on)) {}

Automation::Automation(std::string id, std::string name, std::string_view onText)
    : Automation(std::move(id), std::move(name), EventWord::fromText(onText)) {}

// Sets only these five members; label, fields, rules and the rest keep their defaults until the
// caller fills them in, as Entity::fromJson does.
Entity::Entity(std::string id, std::string name, KindWord kind, std::string title,
               std::optional<std::string> parent)
    : id(std::move(id)),
      name(std::move(name)),
      kind(std::move(kind)),
      title(std::move(title)),
      parent(std::move(parent)) {}

Entity::Entity(std::string id, std::string name, std::string_view kindText, std::string title,
               std::optional<std::string> parent)
    : Entity(std::move(id), std::move(name), KindWord::fromText(kindText), std::move(title),
             std::move(parent)) {}

Field* Entity::field(std::string_view name) { return firstWith(fields, &Field::name, name); }
const Field* Entity::field(std::string_view name) const {
  return firstWith(fields, &Field::name, name);
}
// The id is matched independently of the name, so a field is still found after a rename that keeps
// its id.
Field* Entity::fieldById(std::string_view id) { return firstWith(fields, &Field::id, id); }
const Field* Entity::fieldById(std::string_view id) const {
  return firstWith(fields, &Field::id, id);
}
SavedView* Entity::view(std::string_view name) { return firstWith(views, &SavedView::name, name); }
const SavedView* Entity::view(std::string_view name) const {
  return firstWith(views, &SavedView::name, name);
}
Rule* Entity::rule(std::string_view name) { return firstWith(rules, &Rule::name, name); }
const Rule* Entity::rule(std::string_view name) const {
  return firstWith(rules, &Rule::name, name);
}
Automation* Entity::automation(std::string_view name) {
  return firstWith(automations, &Automation::name, name);
}
const Automation* Entity::automation(std::string_view name) const {
  return firstWith(automations, &Automation::name, name);
}

// The qualifier is needed because the member called plural would otherwise hide the free function.
// The name order_line gives order_lines.
std::string Entity::pluralName() const { return corvanta::plural(name); }

// An engaged label wins even when it is empty; without one, order_line is shown as Order Line.
std::string Entity::displayLabel() const { return label ? *label : titleCase(name); }

AppModel::AppModel(std::string name) : name(std::move(name)) {}

// One counter serves all prefixes: with nextId at 7, prefix "f" gives "f7" and the next call with
// "e" gives "e8". Existing ids are not consulted.
std::string AppModel::newId(std::string_view prefix) {
  std::string id = std::string(prefix) + std::to_string(nextId);
  ++nextId;
  return id;
}

Entity* AppModel::entity(std::string_view name) { return firstWith(entities, &Entity::name, name); }
const Entity* AppModel::entity(std::string_view name) const {
  return firstWith(entities, &Entity::name, name);
}
Entity* AppModel::entityById(std::string_view id) { return firstWith(entities, &Entity::id, id); }
const Entity* AppModel::entityById(std::string_view id) const {
  return firstWith(entities, &Entity::id, id);
}
Summary* AppModel::summary(std::string_view name) {
  return firstWith(summaries, &Summary::name, name);
}
const Summary* AppModel::summary(std::string_view name) const {
  return firstWith(summaries, &Summary::name, name);
}

// Results follow the order of entities. An entity without a parent is skipped, even when the name
// asked for is empty.
std::vector<Entity*> AppModel::linesOf(std::string_view name) {
  std::vector<Entity*> out;
  for (Entity& e : entities) {
    if (e.parent && *e.parent == name) out.push_back(&e);
  }
  return out;
}

std::vector<const Entity*> AppModel::linesOf(std::string_view name) const {
  std::vector<const Entity*> out;
  for (const Entity& e : entities) {
    if (e.parent && *e.parent == name) out.push_back(&e);
  }
  return out;
}

// The copy takes nextId along, so the original and the clone hand out the same next number if both
// go on adding parts.
AppModel AppModel::clone() const {
  // Every part is a value (formula trees included), so a copy shares nothing;
  // it equals a JSON round trip because reading inverts writing exactly.
  return *this;
}

}  // namespace corvanta
