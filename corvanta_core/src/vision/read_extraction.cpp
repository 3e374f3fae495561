// Mapping a vision model's answer onto an entity's fields and line rows.

#include <optional>

#include "base/text.h"
#include "corvanta_core/csv/cell_reader.h"
#include "corvanta_core/records/records.h"
#include "corvanta_core/vision/extraction.h"
#include "records/group_labels.h"

namespace corvanta {
namespace {

// The answer's text for a member: nothing for a missing or null value, a
// blank text or any casing of "null"; other JSON values as their text.
std::optional<std::string> answerText(const base::Json& answer, const std::string& name) {
  auto found = answer.find(name);
  if (found == answer.end() || found->is_null()) return std::nullopt;
  std::string text = found->is_string() ? found->get<std::string>() : base::dumpCompact(*found);
  text = std::string(base::trim(text));
  if (text.empty() || base::toLower(text) == "null") return std::nullopt;
  return text;
}

class AnswerReader {
 public:
  AnswerReader(Records& records, Extraction& out) : _records(records), _out(out) {}

  // The field's value read from the answer, or nothing (with a note when
  // the answer had a value that could not be taken).
  std::optional<base::Json> read(const Entity& entity, const Field& field,
                                 const base::Json& answer) {
    std::optional<std::string> text = answerText(answer, field.name);
    if (!text) return std::nullopt;
    if (field.type == FieldType::Ref) return link(field, *text);
    try {
      const CellReader reader = cellReader(field, {*text}, entity, _records.zone());
      base::Json value = coerce(field, reader(*text), _records.zone());
      if (value.is_null()) return std::nullopt;
      return value;
    } catch (const FormatRefusal& refusal) {
      _out.notes.push_back(detail::fieldLabel(field) + ": \"" + *text + "\" is " +
                           refusal.reason());
      return std::nullopt;
    }
  }

 private:
  std::optional<base::Json> link(const Field& field, const std::string& text) {
    const std::string targetName = field.target.value_or(std::string());
    const Entity& target = _records.entity(targetName);
    const std::string targetLabel = base::toLower(target.displayLabel());
    ListOptions options;
    options.search = text;
    options.limit = 50;
    const std::string wanted = base::toLower(text);
    for (const RowData& row : _records.list(targetName, options)) {
      const Entity& current = _records.entity(targetName);
      if (base::toLower(_records.titleOf(current, row.values)) == wanted) return row.id;
    }
    _out.notes.push_back(detail::fieldLabel(field) + ": no " + targetLabel + " named \"" + text +
                         "\"");
    return std::nullopt;
  }

  Records& _records;
  Extraction& _out;
};

}  // namespace

Extraction readExtraction(Records& records, const Entity& entityArg, const base::Json& answer) {
  Extraction out;
  if (!answer.is_object()) return out;
  // The model may be replaced while records are read: work on copies.
  const AppModel model = records.model();
  const Entity* entity = model.entity(entityArg.name);
  if (entity == nullptr) return out;
  AnswerReader reader(records, out);
  for (const Field& field : entity->fields) {
    if (!extractable(field)) continue;
    if (std::optional<base::Json> value = reader.read(*entity, field, answer)) {
      out.values[field.name] = std::move(*value);
    }
  }
  for (const Field& field : entity->fields) {
    if (field.type != FieldType::Lines || !field.target) continue;
    const Entity* line = model.entity(*field.target);
    auto given = answer.find(field.name);
    if (line == nullptr || given == answer.end() || !given->is_array()) continue;
    base::Json rows = base::Json::array();
    for (const base::Json& element : *given) {
      if (!element.is_object()) continue;
      base::Json row = base::Json::object();
      for (const Field& lineField : line->fields) {
        if (!extractable(lineField)) continue;
        if (std::optional<base::Json> value = reader.read(*line, lineField, element)) {
          row[lineField.name] = std::move(*value);
        }
      }
      if (!row.empty()) rows.push_back(std::move(row));
    }
    if (!rows.empty()) out.lines[line->name] = std::move(rows);
  }
  return out;
}

}  // namespace corvanta
