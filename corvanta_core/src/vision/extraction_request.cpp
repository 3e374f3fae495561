// The request put to a vision model for one entity.

#include <string_view>

#include "base/text.h"
#include "corvanta_core/vision/extraction.h"
#include "records/group_labels.h"

namespace corvanta {
namespace {

// Words the expected value for the model. A Ref whose target entity is missing falls back to the
// raw target name, and a type without its own case shows its type word with spaces for
// underscores.
std::string kindText(const AppModel& model, const Field& field) {
  switch (field.type.id()) {
    case FieldType::Ref: {
      const Entity* target = field.target ? model.entity(*field.target) : nullptr;
      return "the name of a " +
             (target ? target->displayLabel() : field.target.value_or(std::string()));
    }
    case FieldType::Choice: {
      std::string out = "one of: ";
      const std::vector<std::string> options = field.options.value_or(std::vector<std::string>{});
      for (std::size_t i = 0; i < options.size(); ++i) out += (i ? ", " : "") + options[i];
      return out;
    }
    case FieldType::Boolean:
      return "yes or no";
    case FieldType::Money:
      return "an amount";
    case FieldType::LongText:
      return "text, may span lines";
    case FieldType::Date:
      return "a date";
    case FieldType::Datetime:
      return "a date and time";
    default: {
      std::string out = field.type.str();
      for (char& c : out) {
        if (c == '_') c = ' ';
      }
      return out;
    }
  }
}

std::string describeField(const AppModel& model, const Field& field) {
  std::string out = detail::fieldLabel(field) + ": " + kindText(model, field);
  if (field.help) out += "; " + *field.help;
  return out;
}

base::Json fieldProp(const AppModel& model, const Field& field) {
  base::Json prop = {{"type", base::Json::array({"string", nullptr})}};
  // An enum shuts out whatever it does not list, so null is added for a value the document does
  // not show. An empty option list gets no enum, which would leave null as the only answer.
  if (field.type == FieldType::Choice && field.options && !field.options->empty()) {
    base::Json choices = base::Json::array();
    for (const std::string& option : *field.options) choices.push_back(option);
    choices.push_back(nullptr);
    prop["enum"] = std::move(choices);
  }
  prop["description"] = describeField(model, field);
  return prop;
}

}  // namespace

// Covers single values only. Lines fields are refused here, but extractionRequest picks them up in
// a second loop and applies this same test to the fields of each row.
bool extractable(const Field& field) {
  switch (field.type.id()) {
    case FieldType::Formula:
    case FieldType::AutoNumber:
    case FieldType::Status:
    case FieldType::Lines:
    case FieldType::File:
    case FieldType::Image:
      return false;
    default:
      break;
  }
  if (field.type == FieldType::Ref && field.many) return false;
  return !field.readonly;
}

// Schema and prompt are filled side by side, so each property of the schema also has its line in
// the prompt under the same name. Single fields come first, then one array of rows for each Lines
// field.
ExtractRequest extractionRequest(const AppModel& model, const Entity& entity) {
  base::Json properties = base::Json::object();
  std::vector<std::string> lines = {
      "Read the document in the image and fill in the fields of a " +
          base::toLower(entity.displayLabel()) + " record from it.",
      "Copy each value as the document writes it. Use null for a field the document does not "
      "show; never guess or work a value out.",
      "Fields:"};
  for (const Field& field : entity.fields) {
    if (!extractable(field)) continue;
    properties[field.name] = fieldProp(model, field);
    lines.push_back("- " + field.name + ": " + describeField(model, field));
  }
  for (const Field& field : entity.fields) {
    if (field.type != FieldType::Lines || !field.target) continue;
    const Entity* line = model.entity(*field.target);
    if (line == nullptr) continue;
    base::Json items = base::Json::object();
    std::string parts;
    for (const Field& lineField : line->fields) {
      if (!extractable(lineField)) continue;
      items[lineField.name] = fieldProp(model, lineField);
      parts += (parts.empty() ? "" : ", ") + lineField.name + " (" +
               describeField(model, lineField) + ")";
    }
    // A line entity with nothing to extract is left out of both the schema and the prompt.
    if (items.empty()) continue;
    const std::string rowName = base::toLower(line->displayLabel());
    properties[field.name] = {{"type", "array"},
                              {"description", "one row per " + rowName},
                              {"items", {{"type", "object"}, {"properties", std::move(items)}}}};
    lines.push_back("- " + field.name + ": one row per " + rowName +
                    " in the document, each with " + parts);
  }
  // Each property is required, so a value the document lacks comes back as null rather than being
  // dropped. The keys must be collected before properties is moved into the schema.
  base::Json required = base::Json::array();
  for (const auto& property : properties.items()) required.push_back(property.key());
  ExtractRequest request;
  request.schema = {
      {"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
  // Puts a line break between the lines, with none at the end.
  for (std::size_t i = 0; i < lines.size(); ++i) request.prompt += (i ? "\n" : "") + lines[i];
  return request;
}

}  // namespace corvanta
