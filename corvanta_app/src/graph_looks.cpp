/*
 * Turns entities of the model into the plain data a graph node draws, and the whole model into one
 * text that GraphView compares to see whether its canvas is out of date. nodeLook fills a header
 * and a row per field, with fieldTypeText wording each row's type. shapeOf walks the same entities
 * and fields but writes them into a single string.
 */
#include "graph_looks.h"

#include "corvanta_app/graph_view.h"

namespace corvanta {
namespace detail {
namespace {

std::string joined(const std::vector<std::string>& parts, std::string_view by) {
  std::string text;
  for (const std::string& part : parts) {
    // Tests the text so far, not the position, so empty parts at the start leave no separator: "",
    // "a", "b" joined by "|" give "a|b".
    if (!text.empty()) text += by;
    text += part;
  }
  return text;
}

bool isLink(const Field& field) {
  return field.type == FieldType::Ref || field.type == FieldType::Lines;
}

}  // namespace

std::string fieldTypeText(const Entity& entity, const Field& field) {
  const std::string target = field.target.value_or("");
  switch (field.type.id()) {
    case FieldType::Ref:
      return "\u2192 " + target + (field.many ? "[]" : "");
    case FieldType::Lines:
      return "\u21c9 " + target;
    case FieldType::Choice:
      return "[" + joined(field.options.value_or(std::vector<std::string>{}), "|") + "]";
    case FieldType::Status:
      // The states belong to the entity, not to the field, so a status field of an entity without
      // states has nothing to list.
      if (!entity.states) return "(status)";
      return "(" + joined(entity.states->order, ">") + ")";
    case FieldType::Formula:
      return "= \u2026";
    case FieldType::AutoNumber:
      return "auto";
    default:
      return field.type.str();
  }
}

NodeLook nodeLook(const AppModel&, const Entity& entity) {
  NodeLook look;
  look.name = entity.name;
  look.tag =
      entity.kind == EntityKind::Line ? "line of " + entity.parent.value_or("") : entity.kind.str();
  look.rows.reserve(entity.fields.size());
  for (const Field& field : entity.fields) {
    NodeRow row;
    row.name = field.name;
    row.required = field.required;
    row.typeText = fieldTypeText(entity, field);
    row.link = isLink(field);
    row.strong = row.link && (field.required || field.type == FieldType::Lines);
    look.rows.push_back(std::move(row));
  }
  return look;
}

}  // namespace detail

std::string GraphView::shapeOf(const AppModel& model) {
  std::string shape;
  // Room for the usual entity of a handful of fields.
  shape.reserve(model.entities.size() * 96);
  for (const Entity& entity : model.entities) {
    if (!shape.empty()) shape += ';';
    shape += entity.name;
    shape += '/';
    shape += entity.kind.text();
    if (entity.states) {
      for (const std::string& state : entity.states->order) (shape += '/') += state;
      for (const std::string& state : entity.states->side) (shape += '/') += state;
    }
    shape += ':';
    bool first = true;
    for (const Field& field : entity.fields) {
      // By now the shape holds the entity's name, so an empty test as for ';' cannot tell the
      // first field; hence the flag.
      if (!first) shape += ',';
      first = false;
      shape += field.name;
      shape += '.';
      shape += field.type.text();
      shape += '.';
      shape += field.target.value_or("");
      shape += field.many ? ".true" : ".false";
      shape += field.required ? ".true" : ".false";
    }
  }
  return shape;
}

}  // namespace corvanta
