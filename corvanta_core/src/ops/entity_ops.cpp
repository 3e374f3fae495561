/*
 * Creates and changes entities, including the line entities that hang under a parent, and keeps
 * the model and the database tables in step. setEntity makes or updates one entity; when a new one
 * is asked for as lines and guessParent finds a parent, it hands over to setLines. setLines makes
 * a line entity or adopts an existing empty one, then adds the Lines field that ties it to the
 * parent. Adding or erasing entities can move the others within ctx.model.entities, so pointers
 * taken earlier must be looked up again afterwards.
 */
#include "corvanta_core/ops/entity_ops.h"

#include <algorithm>

#include "base/check.h"
#include "base/text.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/ops/record_tables.h"
#include "corvanta_core/outline/describe.h"
#include "corvanta_core/result.h"
#include "corvanta_core/sql_names.h"

namespace corvanta {
namespace {

// makeLineEntity passes "description" itself instead of calling this, so a new title for lines has
// to be changed in both places.
std::string titleOfKind(EntityKind kind) {
  if (kind == EntityKind::Document) return "number";
  if (kind == EntityKind::Log) return "date";
  if (kind == EntityKind::Line) return "description";
  return "name";
}

std::string kindText(const Entity& entity) {
  if (entity.kind == EntityKind::Line) return "line of " + entity.parent.value_or("");
  return entity.kind.str();
}

base::Json optionalJson(const std::optional<std::string>& value) {
  return value ? base::Json(*value) : base::Json();
}

// Index just after the entity of that name (the end when it is missing).
std::size_t positionAfter(const AppModel& model, const std::string& name) {
  // For a parent at index 2 this gives 3, the place where an insert puts the child directly behind
  // it.
  for (std::size_t i = 0; i < model.entities.size(); ++i) {
    if (model.entities[i].name == name) return i + 1;
  }
  return model.entities.size();
}

// Puts the line entity into the model just after its parent and makes its table.
void insertAfterParent(OpContext& ctx, const std::string& parentName, Entity child) {
  const auto at = ctx.model.entities.begin() +
                  static_cast<std::ptrdiff_t>(positionAfter(ctx.model, parentName));
  // The table is made from the reference insert returns, since child has been moved from by then.
  createTable(ctx, *ctx.model.entities.insert(at, std::move(child)));
}

// Makes the new entity and its table; answers its name.
Entity& createEntity(OpContext& ctx, const std::string& name, EntityKind kind,
                     std::string_view raw) {
  Entity entity(ctx.model.newId("e"), name, kind, titleOfKind(kind));
  entity.fields = implicitFields(ctx.model, kind, name);
  const std::string_view display = base::trim(raw);
  if (display.find(' ') != std::string_view::npos) {
    // If the text normalises to the name itself, it was singular and becomes the label. Otherwise
    // singular() changed it, as with "Sales Orders" for sales_order, so the text is the plural.
    if (normaliseName(raw) == name) {
      entity.label = std::string(display);
    } else {
      entity.plural = std::string(display);
    }
  }
  ctx.model.entities.push_back(std::move(entity));
  // Taken after the push_back, which may move the entities; the reference returned lasts only
  // until entities are added or removed again.
  Entity& made = ctx.model.entities.back();
  createTable(ctx, made);
  return made;
}

std::string linesAnswer(const OpContext& ctx, const Entity& parent, const Field& field) {
  const Entity* lines = field.target ? ctx.model.entity(*field.target) : nullptr;
  return describeField(parent, field) + " (" + (lines ? fieldNames(*lines) : std::string()) + ")";
}

bool targetsEntity(const AppModel& model, const std::string& name) {
  for (const Entity& entity : model.entities) {
    for (const Field& field : entity.fields) {
      if ((field.type == FieldType::Ref || field.type == FieldType::Lines) && field.target == name)
        return true;
    }
  }
  return false;
}

void makeLineEntity(OpContext& ctx, const std::string& parentName, const std::string& childName) {
  Entity child(ctx.model.newId("e"), childName, EntityKind::Line, "description", parentName);
  child.fields = implicitFields(ctx.model, EntityKind::Line, childName);
  insertAfterParent(ctx, parentName, std::move(child));
}

}  // namespace

std::string setEntity(OpContext& ctx, const Args& args) {
  const std::string raw = args.str("name");
  const std::string name = singular(normaliseName(raw));
  if (!isValidName(name))
    throw OpError(OpErrorCode::BadName, "\"" + raw + "\" cannot be used as a name");
  std::optional<EntityKind> kind = kindOf(args.optStr("kind"));
  Entity* entity = ctx.model.entity(name);
  const bool created = entity == nullptr;
  if (created) {
    if (kind == EntityKind::Line) {
      if (Entity* parent = guessParent(ctx, name)) {
        // A parent that already has a field called lines gets the new one under the plural of the
        // child's name, so the two do not collide.
        base::Json lines{{"entity", parent->name},
                         {"name", parent->field("lines") ? plural(name) : std::string("lines")},
                         {"child", name}};
        return setLines(ctx, Args("set_lines", std::move(lines)));
      }
      // A line cannot stand without a parent, so the kind is dropped and the entity is made a
      // Master.
      kind.reset();
    }
    entity = &createEntity(ctx, name, kind.value_or(EntityKind::Master), raw);
  } else if (kind && *kind != entity->kind && *kind != EntityKind::Line &&
             entity->kind != EntityKind::Line) {
    // Reached only between kinds other than Line. A request to turn an existing entity into a
    // line, or a line into something else, leaves its kind unchanged.
    changeKind(ctx, *entity, *kind);
  }
  if (auto label = args.optStr("label")) entity->label = label;
  if (auto pluralText = args.optStr("plural")) entity->plural = pluralText;
  // Records the state the entity ended up with, not the arguments, so the kind written is the one
  // it really has.
  ctx.record("set_entity", base::Json{{"name", name},
                                      {"kind", entity->kind.text()},
                                      {"label", optionalJson(entity->label)},
                                      {"plural", optionalJson(entity->plural)}});
  std::string answer = name + ": " + kindText(*entity) + " (" + fieldNames(*entity) + ")";
  if (created) answer += linkHint(ctx, *entity);
  return answer;
}

std::string setLines(OpContext& ctx, const Args& args) {
  // Kept as a copy of the name, because the parent may move in the model before this operation
  // ends.
  const std::string parentName = ctx.entity(args.str("entity")).name;
  Entity* parent = ctx.model.entity(parentName);
  if (parent->kind == EntityKind::Line) {
    throw OpError(
        OpErrorCode::NestedLines,
        parentName + " is a line of " + parent->parent.value_or("") + " and cannot have lines");
  }
  const std::string nameArg = args.optStr("name").value_or("lines");
  const std::string name = normaliseName(nameArg);
  if (!isValidName(name))
    throw OpError(OpErrorCode::BadName, "\"" + nameArg + "\" cannot be used as a name");
  const Field* existing = parent->field(name);
  // Asking again for lines that exist changes nothing and writes no record.
  if (existing != nullptr && existing->type == FieldType::Lines)
    return linesAnswer(ctx, *parent, *existing);
  const std::optional<std::string> childArg = args.optStr("child");
  // Without a child argument, parent order and field lines give the child order_line.
  const std::string childName =
      childArg ? singular(normaliseName(*childArg)) : parentName + "_" + singular(name);
  // Comparing with true makes a missing argument count the same as false.
  const bool adopting = args.optBool("adopt") == true;
  if (existing != nullptr || isSystem(*parent, name) ||
      (ctx.model.entity(childName) != nullptr && !adopting)) {
    throw OpError(OpErrorCode::NameTaken, parentName + "." + name + " is already in use",
                  call("set_lines", base::Json{{"entity", parentName}, {"name", name + "_items"}}));
  }
  if (!isValidName(childName)) {
    throw OpError(OpErrorCode::BadName, "\"" + childName + "\" cannot be used as a name");
  }
  if (adopting) {
    const Entity* child = ctx.model.entity(childName);
    // Has to pass before adopt runs, because adopt begins by dropping the child's table.
    if (child == nullptr || !canAdopt(ctx, *parent, *child)) {
      throw OpError(OpErrorCode::CannotAdopt, childName + " cannot become lines of " + parentName);
    }
    adopt(ctx, parentName, childName);
  } else {
    makeLineEntity(ctx, parentName, childName);
  }
  // Making or adopting the child inserted into the entities, so the earlier parent pointer may no
  // longer hold.
  parent = ctx.model.entity(parentName);
  // Only a Master is turned into a document; a Log keeps its kind. This comes before the Lines
  // field is added, so that the new field is still the last one when the answer reads
  // fields.back().
  if (parent->kind == EntityKind::Master) {
    changeKind(ctx, *parent, EntityKind::Document);
    ctx.notes.push_back(parentName + " is now a document, because it has line items");
  }
  Field lines(ctx.model.newId("f"), name, FieldType::Lines);
  lines.target = childName;
  parent->fields.push_back(std::move(lines));
  // The child name is written only when the caller gave one; a derived name is left null.
  ctx.record("set_lines", base::Json{{"entity", parentName},
                                     {"name", name},
                                     {"child", childArg ? base::Json(childName) : base::Json()},
                                     {"adopt", adopting ? base::Json(true) : base::Json()}});
  return linesAnswer(ctx, *parent, parent->fields.back());
}

// Allows only an entity that loses nothing by becoming lines: its name reads like lines, it has no
// states, no lines of its own, no unique or joined fields, nothing points at it and its table is
// empty.
bool canAdopt(OpContext& ctx, const Entity& parent, const Entity& child) {
  if (parent.kind == EntityKind::Line || child.kind == EntityKind::Line ||
      parent.name == child.name)
    return false;
  if (!looksLikeLines(child.name) || child.states) return false;
  for (const Field& field : child.fields) {
    if (field.type == FieldType::Lines || field.unique || placeOf(field) == Place::Join)
      return false;
  }
  if (targetsEntity(ctx.model, child.name)) return false;
  return ctx.count("SELECT count(*) FROM " + q(child.name)) == 0;
}

void adopt(OpContext& ctx, const std::string& parentName, const std::string& childName) {
  // The table is dropped rather than altered; insertAfterParent makes it anew from the changed
  // fields at the end.
  ctx.exec("DROP TABLE " + q(childName));
  auto it = std::find_if(ctx.model.entities.begin(), ctx.model.entities.end(),
                         [&](const Entity& entity) { return entity.name == childName; });
  CHECK(it != ctx.model.entities.end(), "adopting {}, which is not in the model", childName);
  // The entity is moved out before the erase, which would otherwise destroy it.
  Entity child = std::move(*it);
  ctx.model.entities.erase(it);
  child.kind = EntityKind::Line;
  child.parent = parentName;
  if (Field* nameField = child.field("name");
      nameField != nullptr && nameField->type == FieldType::Text) {
    // A text field called name turns into the description that lines use as title; when there is a
    // description already, name is removed instead.
    if (child.field("description") == nullptr) {
      nameField->name = "description";
      nameField->required = false;
    } else {
      std::erase_if(child.fields, [](const Field& field) { return field.name == "name"; });
    }
  }
  // The step above may have renamed or removed the title field, so the title is pointed at a field
  // that exists.
  if (child.field(child.title) == nullptr) {
    if (child.field("description") != nullptr) {
      child.title = "description";
    } else {
      repairTitle(child);
    }
  }
  insertAfterParent(ctx, parentName, std::move(child));
}

}  // namespace corvanta
