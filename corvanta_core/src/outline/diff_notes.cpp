// The model's parts as the outline reads them, and the note calls of a diff.

#include <cstdint>
#include <memory>

#include "corvanta_core/outline/line_writers.h"
#include "corvanta_core/outline/render.h"
#include "outline/diff_support.h"
#include "outline/text_helpers.h"

namespace corvanta::detail {
namespace {

// An entity's fields by name, answering as Entity::field does (the first
// field of the name). The names' lengths and last characters sit side by
// side, so that a lookup reads the fields only where both match. The outline
// mostly names the fields in the model's order: where the entity names each
// field once, the field after the last one found is tried first.
class FieldsByName {
 public:
  void reset(const Entity& entity) {
    _fields.clear();
    _next = 0;
    for (const Field& field : entity.fields) {
      _fields.push_back({field.name.size(), field.name.empty() ? '\0' : field.name.back(), &field});
    }
    // Each length and last character marks one of 64 bits; only a field
    // whose bit is taken is compared with the fields before it.
    _distinct = true;
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < _fields.size() && _distinct; ++i) {
      const Entry& entry = _fields[i];
      const std::uint64_t bit = std::uint64_t{1}
                                << ((entry.size * 7 + static_cast<unsigned char>(entry.last)) & 63);
      if ((seen & bit) != 0) _distinct = !namedBefore(i);
      seen |= bit;
    }
  }
  const Field* find(std::string_view name) {
    const char last = name.empty() ? '\0' : name.back();
    if (_distinct && _next < _fields.size() && _fields[_next].matches(name.size(), last, name)) {
      return _fields[_next++].field;
    }
    for (std::size_t i = 0; i < _fields.size(); ++i) {
      if (_fields[i].matches(name.size(), last, name)) {
        _next = i + 1;
        return _fields[i].field;
      }
    }
    return nullptr;
  }

 private:
  // Whether a field before the i-th has its name.
  bool namedBefore(std::size_t i) const {
    const Entry& entry = _fields[i];
    for (std::size_t j = 0; j < i; ++j) {
      if (_fields[j].matches(entry.size, entry.last, entry.field->name)) return true;
    }
    return false;
  }

  struct Entry {
    std::size_t size;
    char last;
    const Field* field;
    bool matches(std::size_t nameSize, char nameLast, std::string_view name) const {
      return size == nameSize && last == nameLast && field->name == name;
    }
  };
  std::vector<Entry> _fields;
  // No two fields share a name: a field found is the only one of its name.
  bool _distinct = true;
  // The field after the last one found.
  std::size_t _next = 0;
};

}  // namespace

class NoteCalls {
 public:
  // Notes as their texts (textOf): a missing note and an empty one are the
  // same.
  void note(const std::string& name, std::string_view before, std::string_view after) {
    if (before == after) return;
    _calls.push_back(
        opCall(OpId::SetNote, base::Json{{"name", name}, {"note", std::string(after)}}));
  }

  // The note of an entity's part, its name made only when the note changed.
  void partNote(const std::string& entity, std::string_view part, std::string_view before,
                std::string_view after) {
    if (before != after) changedNote(entity, part, after);
  }

  void entity(const OutlineEntity& entity, const Entity* model,
              const std::unordered_map<std::string, std::string>* renames) {
    const std::string& e = entity.name;
    note(e, model ? textOf(model->note) : "", textOf(entity.note));
    if (model) _modelFields.reset(*model);
    for (const OutlineField& field : entity.fields) {
      std::string_view old = field.name;
      if (renames) {
        auto found = renames->find(field.name);
        if (found != renames->end()) old = found->second;
      }
      const Field* known = model ? _modelFields.find(old) : nullptr;
      partNote(e, field.name, known ? textOf(known->note) : "", textOf(field.note));
    }
    if (entity.states) {
      partNote(e, entity.states->name, model ? statusNote(*model) : "",
               textOf(entity.states->note));
    }
    for (const OutlineTransition& t : entity.transitions) {
      const Transition* known =
          model && model->states ? model->states->transition(t.name) : nullptr;
      partNote(e, t.name, known ? textOf(known->note) : "", textOf(t.note));
    }
    for (const OutlineRule& rule : entity.rules) {
      const Rule* known = model ? model->rule(rule.name) : nullptr;
      partNote(e, rule.name, known ? textOf(known->note) : "", textOf(rule.note));
    }
    for (const OutlineView& view : entity.views) {
      const SavedView* known = model ? model->view(view.name) : nullptr;
      partNote(e, view.name, known ? textOf(known->note()) : "", textOf(view.note));
    }
    for (const OutlineAutomation& automation : entity.automations) {
      const Automation* known = model ? model->automation(automation.name) : nullptr;
      partNote(e, automation.name, known ? textOf(known->note) : "", textOf(automation.note));
    }
    partNote(e, "list", model && model->list ? textOf(model->list->note) : "",
             entity.list ? textOf(entity.list->note) : "");
  }

  std::vector<OpCall> take() { return std::move(_calls); }
  bool empty() const { return _calls.empty(); }
  void clear() { _calls.clear(); }

 private:
  void changedNote(const std::string& entity, std::string_view part, std::string_view after) {
    std::string name;
    name.reserve(entity.size() + 1 + part.size());
    name.append(entity).append(1, '.').append(part);
    _calls.push_back(
        opCall(OpId::SetNote, base::Json{{"name", std::move(name)}, {"note", std::string(after)}}));
  }

  std::vector<OpCall> _calls;
  // The fields of the model entity whose notes are compared.
  FieldsByName _modelFields;
};

SameNotes::SameNotes() = default;
SameNotes::~SameNotes() = default;

bool SameNotes::operator()(const OutlineEntity& entity, const Entity& model) {
  // Made on first use: most diffs never need it.
  if (!_calls) _calls = std::make_unique<NoteCalls>();
  _calls->entity(entity, &model, nullptr);
  const bool same = _calls->empty();
  _calls->clear();
  return same;
}

std::string_view statusNote(const Entity& entity) {
  for (const Field& field : entity.fields) {
    if (field.type == FieldType::Status) return textOf(field.note);
  }
  return "";
}

OutlineField fromModel(const Field& field) {
  OutlineField out;
  out.name = field.name;
  out.type = field.type;
  out.note = field.note;
  if (field.type == FieldType::Ref || field.type == FieldType::Lines) out.target = field.target;
  if (field.type == FieldType::Ref) out.many = field.many;
  if (field.type == FieldType::Choice)
    out.options = field.options.value_or(std::vector<std::string>{});
  if (field.type == FieldType::Formula) out.formula = field.formulaText.value_or("?");
  out.required = requiredInOutline(field);
  return out;
}

FieldKeyParts modelKeyParts(const Field& field) {
  static const std::vector<std::string> kNoOptions;
  FieldKeyParts parts{field.type, {}, false, {}, {}};
  if (field.type == FieldType::Ref || field.type == FieldType::Lines) {
    parts.target = textOf(field.target);
  }
  if (field.type == FieldType::Ref) parts.many = field.many;
  if (field.type == FieldType::Choice)
    parts.options.model = field.options ? &*field.options : &kNoOptions;
  if (field.type == FieldType::Formula) {
    parts.formula = field.formulaText ? std::string_view(*field.formulaText) : "?";
  }
  return parts;
}

OutlineSummary summaryFromModel(const Entity& entity, const Summary& summary) {
  OutlineSummary out;
  out.name = summary.name;
  out.measure = measureText(summary);
  out.entity = entity.name;
  out.chart = summary.chart;
  out.groupBy = groupText(entity, summary);
  out.when = summary.filterText;
  return out;
}

std::vector<OpCall> noteCalls(const AppModel& model, const ParsedOutline& outline,
                              const ModelEntities& entities, const FieldRenames& renames,
                              const std::vector<bool>& unchanged) {
  NoteCalls calls;
  calls.note("app", textOf(model.note), textOf(outline.note));
  for (std::size_t i = 0; i < outline.entities.size(); ++i) {
    if (unchanged[i]) continue;
    const OutlineEntity& entity = outline.entities[i];
    // Most diffs rename no field: no name to look up.
    auto found = renames.empty() ? renames.end() : renames.find(entity.name);
    calls.entity(entity, entities.find(entity.name),
                 found == renames.end() ? nullptr : &found->second);
  }
  for (const OutlineSummary& summary : outline.summaries) {
    const Summary* known = model.summary(summary.name);
    calls.note("summary." + summary.name, known ? textOf(known->note) : "", textOf(summary.note));
  }
  return calls.take();
}

}  // namespace corvanta::detail
