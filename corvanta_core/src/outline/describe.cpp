/*
 * Turns parts of an application model into one-line texts: a field with its type and constraints,
 * a status flow, a transition, or the names of an entity's fields. describeField takes the type
 * wording from typeText, which picks it by field type and, for a status field, goes on to
 * describeStates. The texts are built from the arguments alone and no state is kept between calls.
 */
#include "corvanta_core/outline/describe.h"

#include "outline/text_helpers.h"

namespace corvanta {
namespace {

// A string default appears without quotes, while other values keep their JSON form: "new" reads as
// new, 5 as 5.
std::string defaultText(const base::Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

std::string choiceText(const Field& field) {
  if (!field.options || field.options->empty()) return "choice (no options yet)";
  return "choice [" + detail::join(*field.options, "|") + "]";
}

// The trim drops the space that is left over when the field has no prefix.
std::string autoNumberText(const Field& field) {
  return detail::trimEnd("auto_number " + field.prefix.value_or(""));
}

std::string typeText(const Entity& entity, const Field& field) {
  if (field.type == FieldType::Choice) return choiceText(field);
  if (field.type == FieldType::Ref) {
    return "ref -> " + field.target.value_or("") + (field.many ? ", many" : "");
  }
  if (field.type == FieldType::Lines) return "lines -> " + field.target.value_or("");
  if (field.type == FieldType::AutoNumber) return autoNumberText(field);
  // The states belong to the entity, not to the field, which is why typeText needs both.
  if (field.type == FieldType::Status)
    return entity.states ? describeStates(*entity.states) : "status";
  if (field.type == FieldType::Formula) {
    return (field.result ? field.result->str() : "formula") + " = " +
           field.formulaText.value_or("?");
  }
  return field.type.str();
}

}  // namespace

std::string describeField(const Entity& entity, const Field& field) {
  std::string text = entity.name + "." + field.name + ": " + typeText(entity, field);
  if (field.required) text += ", required";
  if (field.unique) text += ", unique";
  if (!field.defaultValue.is_null()) text += ", default " + defaultText(field.defaultValue);
  return text;
}

// With order draft, sent and side state cancelled the text is "draft > sent | cancelled".
std::string describeStates(const StatusFlow& states) {
  std::string text = detail::join(states.order, " > ");
  if (!states.side.empty()) text += " | " + detail::join(states.side, " | ");
  return text;
}

std::string describeTransition(const Transition& transition, const Entity& entity) {
  std::string text =
      entity.name + "." + transition.name + ": " + transition.from + " -> " + transition.to;
  if (transition.whenText) text += " when " + *transition.whenText;
  if (!transition.require.empty()) text += ", requires " + detail::join(transition.require, ", ");
  return text;
}

std::string fieldNames(const Entity& entity) {
  std::string text;
  for (const Field& field : entity.fields) {
    if (!text.empty()) text += ", ";
    text += field.name;
  }
  return text;
}

}  // namespace corvanta
