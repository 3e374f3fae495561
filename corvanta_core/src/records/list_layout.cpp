// How lists are laid out: columns, sort, grouping, navigation and the links
// into an entity. None of these reads the database.

#include "corvanta_core/ops/record_tables.h"
#include "corvanta_core/records/records.h"

namespace corvanta {
namespace {

// The list spec that applies: the view's when it passes the test, else the
// entity's when it has one that passes.
template <typename Test>
const ListSpec* applyingSpec(const Entity& entity, const SavedView* view, Test test) {
  // The test is applied per property, so a view that sets only columns still leaves the entity's
  // sort and grouping in force. The result points into the view or the entity and must not outlive
  // it.
  if (view && test(view->spec)) return &view->spec;
  if (entity.list && test(*entity.list)) return &*entity.list;
  return nullptr;
}

}  // namespace

std::vector<const Field*> Records::listColumns(const Entity& entity, std::size_t max,
                                               const SavedView* view) const {
  std::vector<const Field*> columns;
  const ListSpec* spec =
      applyingSpec(entity, view, [](const ListSpec& s) { return !s.columns.empty(); });
  if (spec) {
    for (const std::string& id : spec->columns) {
      // Ids that match no field, or a field that cannot be a title, are skipped. A hidden field
      // named by the spec is still listed.
      const Field* field = entity.fieldById(id);
      if (field && canBeTitle(*field)) columns.push_back(field);
    }
    // When no listed column survives, the default choice below applies instead of an empty list.
    if (!columns.empty()) {
      if (columns.size() > max) columns.resize(max);
      return columns;
    }
  }
  const Field* title = entity.field(entity.title);
  const auto shown = [&](const Field& field) {
    return &field != title && !field.hidden && canBeTitle(field);
  };
  // The default order is the title, then required fields, then the rest, each in the entity's
  // order. With fields note, name (the title) and due (required), a max of 2 gives name and due.
  // `shown` leaves out the title so that it is not listed twice.
  if (title && !title->hidden && canBeTitle(*title)) columns.push_back(title);
  for (const Field& field : entity.fields) {
    if (field.required && shown(field)) columns.push_back(&field);
  }
  for (const Field& field : entity.fields) {
    if (!field.required && shown(field)) columns.push_back(&field);
  }
  if (columns.size() > max) columns.resize(max);
  return columns;
}

std::optional<Sort> Records::listSort(const Entity& entity, const SavedView* view) const {
  const ListSpec* spec =
      applyingSpec(entity, view, [](const ListSpec& s) { return s.sort.has_value(); });
  if (!spec) return std::nullopt;
  const Field* field = entity.fieldById(*spec->sort);
  // An unknown field in the view's spec gives no sort at all; the entity's own sort is not tried
  // after it.
  if (!field) return std::nullopt;
  return Sort{field->name, spec->descending};
}

const Field* Records::groupField(const Entity& entity, const SavedView* view) const {
  const ListSpec* spec =
      applyingSpec(entity, view, [](const ListSpec& s) { return s.groupBy.has_value(); });
  // Null means no grouping, whether no spec asks for it or its field is unknown.
  return spec ? entity.fieldById(*spec->groupBy) : nullptr;
}

std::vector<const Entity*> Records::navigation() {
  const AppModel& current = model();
  std::vector<const Entity*> entities;
  // The outer loop sets the order: documents, then masters, then logs, each in model order.
  // Entities of other kinds, such as lines, are left out.
  for (EntityKind kind : {EntityKind::Document, EntityKind::Master, EntityKind::Log}) {
    for (const Entity& entity : current.entities) {
      if (entity.kind == kind) entities.push_back(&entity);
    }
  }
  return entities;
}

std::vector<std::pair<const Entity*, const Field*>> Records::relatedLists(const Entity& target) {
  // The name is copied before model() is called, so the loop does not read `target` again.
  const std::string name = target.name;
  std::vector<std::pair<const Entity*, const Field*>> links;
  for (const Entity& entity : model().entities) {
    if (entity.kind == EntityKind::Line) continue;
    for (const Field& field : entity.fields) {
      // An entity with two links to the target appears twice, once per field, and an entity that
      // links to itself is included.
      if (field.type == FieldType::Ref && field.target == name) links.emplace_back(&entity, &field);
    }
  }
  return links;
}

}  // namespace corvanta
