#include "corvanta_core/outline/outline_diff.h"

#include <algorithm>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "base/check.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/ops/operations.h"
#include "corvanta_core/outline/line_writers.h"
#include "corvanta_core/outline/render.h"
#include "outline/diff_compare.h"
#include "outline/diff_support.h"
#include "outline/readers.h"
#include "outline/taken_along.h"
#include "outline/text_helpers.h"

namespace corvanta {
namespace {

using base::Json;
using detail::carried;
using detail::forMissingInside;
using detail::listOf;
using detail::ModelEntities;
using detail::removesNothingInside;
using detail::renamesStatus;
using detail::sameAutomation;
using detail::sameFields;
using detail::sameLinesField;
using detail::sameList;
using detail::sameNote;
using detail::sameRule;
using detail::sameStateNames;
using detail::sameStates;
using detail::sameTransition;
using detail::sameView;
using detail::statusName;
using detail::transitionOf;

// The fields that creating an entity of a kind gives it.
std::vector<OutlineField> implicitFields(EntityKind kind) {
  auto field = [](std::string name, FieldType type, bool required = false) {
    OutlineField out;
    out.name = std::move(name);
    out.type = type;
    out.required = required;
    return out;
  };
  if (kind == EntityKind::Master) return {field("name", FieldType::Text, true)};
  if (kind == EntityKind::Document) {
    return {field("number", FieldType::AutoNumber), field("date", FieldType::Date)};
  }
  if (kind == EntityKind::Log) return {field("date", FieldType::Datetime)};
  return {field("description", FieldType::Text)};
}

std::string shape(const OutlineField& field) { return field.name + ":" + field.key(); }

std::string shapes(std::span<const OutlineField> fields) {
  std::vector<std::string> parts;
  for (const OutlineField& field : fields) parts.push_back(shape(field));
  return detail::join(parts, ",");
}

// The model entity's fields as the outline carries them, status fields left out.
std::vector<OutlineField> modelFields(const Entity& entity, bool withLines) {
  std::vector<OutlineField> out;
  for (const Field& field : entity.fields) {
    if (field.type == FieldType::Status || (!withLines && field.type == FieldType::Lines)) continue;
    out.push_back(detail::fromModel(field));
  }
  return out;
}

template <typename Item>
std::unordered_set<std::string_view> namesOf(const std::vector<Item>& items) {
  std::unordered_set<std::string_view> names;
  for (const Item& item : items) names.insert(item.name);
  return names;
}

const OutlineField* byName(std::span<const OutlineField> fields, std::string_view name) {
  for (const OutlineField& field : fields) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

// The options a choice field is set to, in the text's order: an option that
// names one of the field's own options in another spelling keeps the
// field's spelling, since records hold that spelling; only options new to
// the field take the text's. Each own option is named once: by the option
// written as it is, else by the first in another spelling. A second one
// keeps the text's spelling, so that set_field refuses the two by name
// rather than one of them vanishing.
std::vector<std::string> choiceOptions(const OutlineField& field, const OutlineField* counterpart) {
  std::vector<std::string> out;
  if (!field.options) return out;
  for (std::size_t i = 0; i < field.options->size(); ++i) out.emplace_back((*field.options)[i]);
  if (!counterpart || counterpart->type != FieldType::Choice || !counterpart->options) return out;
  const auto& own = *counterpart->options;
  std::vector<bool> named(own.size(), false);
  std::vector<bool> settled(out.size(), false);
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (std::size_t j = 0; j < own.size() && !settled[i]; ++j) {
      if (named[j] || own[j] != out[i]) continue;
      named[j] = settled[i] = true;
    }
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::string normal = normaliseName(out[i]);
    for (std::size_t j = 0; j < own.size() && !settled[i]; ++j) {
      if (named[j] || normaliseName(own[j]) != normal) continue;
      out[i] = std::string(own[j]);
      named[j] = settled[i] = true;
    }
  }
  return out;
}

Json specArgs(Json args, const OutlineSpec& spec) {
  args["columns"] = spec.columns;
  args["sort"] = spec.sort.value_or("");
  args["group_by"] = spec.groupBy.value_or("");
  return args;
}

class Differ {
 public:
  Differ(const AppModel& model, const ParsedOutline& outline, bool partial,
         const detail::BaseReading* base)
      : _model(model),
        _outline(outline),
        _base(base && &base->model == &model && base->unchanged.size() == model.entities.size()
                  ? base
                  : nullptr),
        _entities(model),
        _partial(partial),
        _takenAlong(model),
        _fieldNames(model) {}

  std::vector<OpCall> run() {
    if (!_partial) renameEntities();
    // The names answer the same model entities from here on.
    _modelOf.reserve(_outline.entities.size());
    _unchanged.reserve(_outline.entities.size());
    for (const OutlineEntity& entity : _outline.entities) {
      _modelOf.push_back(_entities.find(entity.name));
    }
    for (std::size_t i = 0; i < _modelOf.size(); ++i) {
      const Entity* model = _modelOf[i];
      const OutlineEntity& entity = _outline.entities[i];
      _unchanged.push_back(model && (readsAsBase(entity, *model) || unchanged(entity, *model)));
    }
    removeEntitiesAndSummaries();
    for (const OutlineEntity& entity : _outline.entities) {
      if (!isUnchanged(entity)) removeInside(entity);
    }
    std::vector<OpCall> lines = newEntities();
    for (const OutlineEntity& entity : _outline.entities) {
      if (!isUnchanged(entity)) linesFields(entity);
    }
    for (OpCall& call : lines) _main.push_back(std::move(call));
    for (const OutlineEntity& entity : _outline.entities) {
      if (!isUnchanged(entity)) entityParts(entity);
    }
    for (const OutlineSummary& summary : _outline.summaries) summaryCall(summary);
    std::vector<OpCall> out = std::move(_main);
    for (OpCall& call : detail::orderDeferred(_outline, std::move(_deferred))) {
      out.push_back(std::move(call));
    }
    for (OpCall& call : detail::noteCalls(_model, _outline, _entities, _fieldRenames, _unchanged)) {
      out.push_back(std::move(call));
    }
    return out;
  }

  // Per model entity, the outline's entity of its name when that one says
  // just what the model's says (unchanged), else null.
  std::vector<const OutlineEntity*> unchangedOfModel() {
    std::vector<const OutlineEntity*> out(_model.entities.size(), nullptr);
    for (const OutlineEntity& entity : _outline.entities) {
      const Entity* model = _entities.find(entity.name);
      if (!model || out[indexOf(*model)] || !unchanged(entity, *model)) continue;
      out[indexOf(*model)] = &entity;
    }
    return out;
  }

 private:
  // Whether the entity is, record for record, the base reading's entity
  // that says just what its model entity says: unchanged answers from the
  // entity's values and the model's alone, so it would answer yes again.
  bool readsAsBase(const OutlineEntity& entity, const Entity& model) const {
    if (_base == nullptr) return false;
    const OutlineEntity* known = _base->unchanged[indexOf(model)];
    return known != nullptr && *known == entity;
  }

  // Whether the outline says of the entity just what its model entity says:
  // then no step of the diff has a call to make for it, whatever the other
  // entities and the calls before do, and every step passes it by. The
  // model's memory is read here once for all the steps, while the steps
  // each walk every entity. It answers each step's own question; where it
  // says no, the entity goes through the steps as any changed one.
  bool unchanged(const OutlineEntity& entity, const Entity& model) {
    if (model.kind != entity.kind || !removesNothingInside(entity, model)) return false;
    for (const OutlineField& field : entity.fields) {
      if (field.type == FieldType::Lines && !sameLinesField(model, field)) return false;
    }
    if (!sameFields(model.fields, entity.fields) || !sameStates(entity, model)) return false;
    // Each part's note is compared with the model part's (as the note
    // calls do) where the part is found.
    for (const OutlineTransition& t : entity.transitions) {
      const Transition* known = transitionOf(model, t);
      if (!sameTransition(known, t) || !sameNote(known->note, t.note)) return false;
    }
    for (const OutlineRule& rule : entity.rules) {
      const Rule* known = model.rule(rule.name);
      if (!sameRule(known, rule) || !sameNote(known->note, rule.note)) return false;
    }
    if (!sameList(entity, &model) ||
        !sameNote(model.list ? detail::textOf(model.list->note) : "",
                  entity.list ? detail::textOf(entity.list->note) : "")) {
      return false;
    }
    for (const OutlineView& view : entity.views) {
      const SavedView* known = model.view(view.name);
      if (!sameView(model, known, view) || !sameNote(known->note(), view.note)) return false;
    }
    for (const OutlineAutomation& automation : entity.automations) {
      const Automation* known = model.automation(automation.name);
      if (!sameAutomation(known, automation) || !sameSteps(automation, known) ||
          !sameNote(known->note, automation.note)) {
        return false;
      }
    }
    if (entity.states &&
        !sameNote(detail::statusNote(model), detail::textOf(entity.states->note))) {
      return false;
    }
    return sameNote(model.note, entity.note) && sameFieldNotes(entity, model);
  }

  // Whether the fields of an entity whose fields are the model's one for one
  // (sameFields) have the notes of the model's: the note calls compare a
  // field's note with that of the model's first field of its name, which is
  // the one at its place unless a status or lines field of the model shares
  // a name with a field after it; then the notes are compared by name.
  bool sameFieldNotes(const OutlineEntity& entity, const Entity& model) {
    const std::vector<Field>& fields = model.fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (carried(fields[i])) continue;
      for (std::size_t j = i + 1; j < fields.size(); ++j) {
        if (fields[j].name == fields[i].name) return _sameNotes(entity, model);
      }
    }
    auto old = fields.begin();
    for (const OutlineField& field : entity.fields) {
      const Field* known = nullptr;
      if (field.type == FieldType::Lines) {
        known = model.field(field.name);
      } else {
        while (!carried(*old)) ++old;
        known = &*old++;
      }
      if (!sameNote(known->note, field.note)) return false;
    }
    return true;
  }

  bool isUnchanged(const OutlineEntity& entity) const {
    return _unchanged[static_cast<std::size_t>(&entity - _outline.entities.data())];
  }

  void renameEntities() {
    // Per model entity, whether the outline names it: marked through the
    // lookup that tells the fresh names, with no set of the outline's names.
    std::vector<bool> inOutline(_model.entities.size(), false);
    std::vector<const OutlineEntity*> fresh;
    std::vector<std::string> freshShapes;
    for (const OutlineEntity& entity : _outline.entities) {
      if (const Entity* known = _entities.find(entity.name)) {
        inOutline[indexOf(*known)] = true;
        continue;
      }
      if (!_fresh.insert(entity.name).second) continue;
      fresh.push_back(&entity);
      freshShapes.push_back(shapes(entity.fields));
    }
    std::vector<bool> taken(fresh.size(), false);
    for (const Entity& gone : _model.entities) {
      // The renames so far took only names of gone entities away.
      const Entity* known = _entities.find(gone.name);
      if (known && inOutline[indexOf(*known)]) continue;
      _gone.push_back(&gone);
      const std::vector<OutlineField> fields = modelFields(gone, true);
      if (fields.empty()) continue;
      const std::string goneShape = shapes(fields);
      for (std::size_t i = 0; i < fresh.size(); ++i) {
        if (taken[i] || fresh[i]->kind != gone.kind || freshShapes[i] != goneShape) continue;
        taken[i] = true;
        _renamed.insert(gone.name);
        write(OpId::Rename, Json{{"name", gone.name}, {"new_name", fresh[i]->name}});
        _entities.rename(gone.name, fresh[i]->name);
        _takenAlong.renameEntity(gone.name, fresh[i]->name);
        break;
      }
    }
  }

  void removeEntitiesAndSummaries() {
    for (const Entity* gone : _gone) {
      if (_renamed.count(gone->name) || _takenAlong.contains(gone->name)) continue;
      write(OpId::Remove, Json{{"name", gone->name}});
      _takenAlong.removeEntity(gone->name);
    }
    const std::unordered_set<std::string_view> summaries = namesOf(_outline.summaries);
    for (const Summary& summary : _model.summaries) {
      const std::string path = "summary." + summary.name;
      if (!summaries.count(summary.name) && !_takenAlong.contains(path)) {
        write(OpId::Remove, Json{{"name", path}});
      }
    }
  }

  void removeInside(const OutlineEntity& entity) {
    const Entity* model = modelOf(entity);
    if (!model) return;
    forMissingInside(entity, *model, [&](const std::string& name) {
      std::string path = entity.name + "." + name;
      if (!_takenAlong.contains(path)) write(OpId::Remove, Json{{"name", std::move(path)}});
      return true;
    });
  }

  // Calls set_entity for new entities and kind changes; answers the set_lines
  // calls of new line entities that no lines field of their parent makes.
  std::vector<OpCall> newEntities() {
    std::vector<OpCall> aside;
    for (const OutlineEntity& entity : _outline.entities) {
      if (isUnchanged(entity)) continue;
      const Entity* model = modelOf(entity);
      if (model) {
        // A master given line items is a document: the model says so
        // once set_lines made it one, and the text need not.
        const bool madeDocument = model->kind == EntityKind::Document &&
                                  entity.kind == EntityKind::Master && hasLinesField(entity);
        if (model->kind != entity.kind && model->kind != EntityKind::Line &&
            entity.kind != EntityKind::Line && !madeDocument) {
          write(OpId::SetEntity, Json{{"name", entity.name}, {"kind", entity.kind.text()}});
        }
        continue;
      }
      if (entity.kind != EntityKind::Line) {
        write(OpId::SetEntity, Json{{"name", entity.name}, {"kind", entity.kind.text()}});
        continue;
      }
      const std::string parent = entity.parent.value_or("");
      if (!parentHasLines(parent, entity.name)) {
        aside.push_back(opCall(
            OpId::SetLines, Json{{"entity", parent}, {"name", "lines"}, {"child", entity.name}}));
      }
    }
    return aside;
  }

  static bool hasLinesField(const OutlineEntity& entity) {
    return std::any_of(entity.fields.begin(), entity.fields.end(),
                       [](const OutlineField& f) { return f.type == FieldType::Lines; });
  }

  bool parentHasLines(const std::string& parent, const std::string& child) const {
    const OutlineEntity* entity = _outline.entity(parent);
    if (!entity) return false;
    return std::any_of(entity->fields.begin(), entity->fields.end(), [&](const OutlineField& f) {
      return f.type == FieldType::Lines && f.target == child;
    });
  }

  void linesFields(const OutlineEntity& entity) {
    const Entity* model = modelOf(entity);
    for (const OutlineField& field : entity.fields) {
      if (field.type != FieldType::Lines || (model && sameLinesField(*model, field))) continue;
      const Field* known = model ? model->field(field.name) : nullptr;
      if (const Field* old = known ? nullptr : renamedLines(entity, model, field)) {
        write(OpId::Rename,
              Json{{"name", entity.name + "." + old->name}, {"new_name", field.name}});
        continue;
      }
      write(OpId::SetLines, Json{{"entity", entity.name},
                                 {"name", field.name},
                                 {"child", field.target.value_or("")}});
    }
  }

  // The model's lines field to the same line entity that the text no
  // longer names, when the text's lines field is that one renamed; null
  // otherwise (also without a model entity).
  static const Field* renamedLines(const OutlineEntity& entity, const Entity* model,
                                   const OutlineField& field) {
    if (model == nullptr) return nullptr;
    for (const Field& old : model->fields) {
      if (old.type != FieldType::Lines || old.target != field.target) continue;
      const bool named = std::any_of(entity.fields.begin(), entity.fields.end(),
                                     [&](const OutlineField& f) { return f.name == old.name; });
      return named ? nullptr : &old;
    }
    return nullptr;
  }

  void entityParts(const OutlineEntity& entity) {
    const Entity* model = modelOf(entity);
    fieldCalls(entity, model);
    statesCall(entity, model);
    transitionCalls(entity, model);
    ruleCalls(entity, model);
    listCall(entity, model);
    viewCalls(entity, model);
    automationCalls(entity, model);
  }

  void fieldCalls(const OutlineEntity& entity, const Entity* model) {
    // Most entities keep their fields as they were, in the same order: no
    // rename, change or remove to look for.
    if (model && sameFields(model->fields, entity.fields)) return;
    const std::vector<OutlineField> before =
        model ? modelFields(*model, false) : implicitFields(entity.kind);
    if (!model && sameFields(before, entity.fields)) return;
    // Made on the first rename: most changed entities rename nothing.
    std::unordered_map<std::string, std::string>* renames = nullptr;
    std::vector<const OutlineField*> after;
    for (const OutlineField& field : entity.fields) {
      if (field.type != FieldType::Lines) after.push_back(&field);
    }
    // An entity has few fields; their names are searched in turn.
    auto inAfter = [&](std::string_view name) {
      return std::any_of(after.begin(), after.end(),
                         [&](const OutlineField* field) { return field->name == name; });
    };
    std::vector<std::string_view> renamedOld;
    for (std::size_t p = 0; p < std::min(before.size(), after.size()); ++p) {
      const OutlineField& old = before[p];
      const OutlineField& now = *after[p];
      if (inAfter(old.name) || byName(before, now.name) || !old.sameKey(now)) continue;
      if (!renames) renames = &_fieldRenames[entity.name];
      (*renames)[now.name] = old.name;
      renamedOld.push_back(old.name);
      write(OpId::Rename, Json{{"name", entity.name + "." + old.name}, {"new_name", now.name}});
    }
    for (const OutlineField* field : after) {
      const std::string* renamed = nullptr;
      if (renames) {
        auto found = renames->find(field->name);
        if (found != renames->end()) renamed = &found->second;
      }
      const OutlineField* counterpart =
          byName(before, renamed ? std::string_view(*renamed) : field->name.view());
      fieldChange(entity.name, *field, counterpart);
    }
    // Removed after the new fields are in, so that replacing an entity's
    // only field never leaves it without one.
    if (model) {
      for (const OutlineField& old : before) {
        if (inAfter(old.name) ||
            std::find(renamedOld.begin(), renamedOld.end(), old.name.view()) != renamedOld.end()) {
          continue;
        }
        const std::string path = entity.name + "." + old.name;
        if (_takenAlong.contains(path)) continue;
        write(OpId::Remove, Json{{"name", path}});
        _takenAlong.removeField(model->name, old.name);
      }
    }
  }

  void fieldChange(const std::string& entity, const OutlineField& field,
                   const OutlineField* counterpart) {
    if (counterpart && counterpart->sameKey(field) && counterpart->required == field.required) {
      return;
    }
    if (field.type == FieldType::Formula) {
      write(
          OpId::SetFormula,
          Json{{"entity", entity}, {"name", field.name}, {"formula", field.formula.value_or("")}});
      return;
    }
    if (counterpart && counterpart->type == FieldType::Formula) {
      write(OpId::Remove, Json{{"name", entity + "." + field.name}});
    }
    if (field.type == FieldType::Ref) {
      write(OpId::SetRef, Json{{"from", entity},
                               {"to", field.target.value_or("")},
                               {"name", field.name},
                               {"required", field.required},
                               {"many", field.many}});
    } else if (field.type == FieldType::Choice) {
      write(OpId::SetField, Json{{"entity", entity},
                                 {"name", field.name},
                                 {"type", "choice"},
                                 {"options", choiceOptions(field, counterpart)},
                                 {"required", field.required}});
    } else if (field.type == FieldType::AutoNumber) {
      if (counterpart && counterpart->type == FieldType::AutoNumber) return;
      write(OpId::SetField, Json{{"entity", entity}, {"name", field.name}, {"type", "integer"}});
    } else {
      write(OpId::SetField, Json{{"entity", entity},
                                 {"name", field.name},
                                 {"type", field.type.text()},
                                 {"required", field.required}});
    }
  }

  void statesCall(const OutlineEntity& entity, const Entity* model) {
    const bool modelStates = model && model->states;
    if (!entity.states) {
      if (modelStates) {
        write(OpId::Remove, Json{{"name", entity.name + "." + statusName(*model)}});
        _takenAlong.removeField(model->name, statusName(*model));
      }
      return;
    }
    const OutlineStates& states = *entity.states;
    if (modelStates && renamesStatus(states, *model)) {
      write(OpId::Rename,
            Json{{"name", entity.name + "." + statusName(*model)}, {"new_name", states.name}});
    }
    if (modelStates && sameStateNames(*model->states, states)) return;
    std::vector<std::string> final{std::string(states.order.back())};
    final.insert(final.end(), states.side.begin(), states.side.end());
    write(OpId::SetStates,
          Json{{"entity", entity.name}, {"states", states.order}, {"final", final}});
  }

  void transitionCalls(const OutlineEntity& entity, const Entity* model) {
    for (const OutlineTransition& t : entity.transitions) {
      if (model && sameTransition(transitionOf(*model, t), t)) continue;
      write(OpId::SetTransition, Json{{"entity", entity.name},
                                      {"name", t.name},
                                      {"from", t.from},
                                      {"to", t.to},
                                      {"when", t.when.value_or("")},
                                      {"require", t.require}});
    }
  }

  void ruleCalls(const OutlineEntity& entity, const Entity* model) {
    for (const OutlineRule& rule : entity.rules) {
      if (sameRule(model ? model->rule(rule.name) : nullptr, rule)) continue;
      write(OpId::SetRule, Json{{"entity", entity.name},
                                {"name", rule.name},
                                {"check", rule.check},
                                {"message", rule.message}});
    }
  }

  void listCall(const OutlineEntity& entity, const Entity* model) {
    if (sameList(entity, model)) return;
    write(OpId::SetList, specArgs(Json{{"entity", entity.name}}, listOf(entity)));
  }

  void viewCalls(const OutlineEntity& entity, const Entity* model) {
    for (const OutlineView& view : entity.views) {
      if (model && sameView(*model, model->view(view.name), view)) continue;
      Json args{{"entity", entity.name},
                {"name", view.name},
                {"kind", view.kind.text()},
                {"filter", view.spec.when.value_or("")}};
      args = specArgs(std::move(args), view.spec);
      args["home"] = view.home;
      write(OpId::SetView, std::move(args));
    }
  }

  void automationCalls(const OutlineEntity& entity, const Entity* model) {
    for (const OutlineAutomation& automation : entity.automations) {
      const Automation* known = model ? model->automation(automation.name) : nullptr;
      if (!sameAutomation(known, automation)) {
        write(OpId::SetAutomation, automation.args(entity.name));
      }
      stepCalls(entity, automation, known);
    }
  }

  // How many of the outline's steps, from the first, are the model's.
  std::size_t sameStepsFromFirst(const OutlineAutomation& automation, const Automation* known) {
    const std::size_t knownSteps = known ? known->steps.size() : 0;
    const OutlineList<OutlineStep>& steps = automation.steps;
    std::size_t k = 0;
    while (k < knownSteps && k < steps.size() &&
           sameStepLine(_model, _fieldNames, known->steps[k], steps[k].line)) {
      ++k;
    }
    return k;
  }
  // Whether stepCalls has nothing to write for the automation.
  bool sameSteps(const OutlineAutomation& automation, const Automation* known) {
    const std::size_t knownSteps = known ? known->steps.size() : 0;
    return knownSteps == automation.steps.size() &&
           sameStepsFromFirst(automation, known) == knownSteps;
  }

  void stepCalls(const OutlineEntity& entity, const OutlineAutomation& automation,
                 const Automation* known) {
    const std::size_t knownSteps = known ? known->steps.size() : 0;
    const OutlineList<OutlineStep>& steps = automation.steps;
    // The model's steps are written out only as far as they match.
    const std::size_t k = sameStepsFromFirst(automation, known);
    // Nothing to write: the path is not made.
    if (k == steps.size() && knownSteps <= steps.size()) return;
    const std::string path = entity.name + "." + automation.name;
    for (std::size_t i = k; i < steps.size(); ++i) {
      write(OpId::SetStep, steps[i].args(path, static_cast<int>(i + 1)));
    }
    for (std::size_t n = knownSteps; n > std::max(k, steps.size()); --n) {
      write(OpId::SetStep, Json{{"automation", path}, {"n", static_cast<int>(n)}, {"action", ""}});
    }
  }

  void summaryCall(const OutlineSummary& summary) {
    const Summary* known = _model.summary(summary.name);
    const Entity* entity = known ? _model.entityById(known->entity) : nullptr;
    if (entity && detail::summaryFromModel(*entity, *known).key() == summary.key()) return;
    write(OpId::SetSummary, Json{{"name", summary.name},
                                 {"entity", summary.entity},
                                 {"measure", summary.measure},
                                 {"group_by", summary.groupBy.value_or("")},
                                 {"filter", summary.when.value_or("")},
                                 {"chart", summary.effectiveChart().text()}});
  }

  const AppModel& _model;
  const ParsedOutline& _outline;
  // A reading of the model, or null.
  const detail::BaseReading* _base;
  // Adds the call to the list in which the operation table says the diff
  // writes calls of its operation.
  void write(OpId id, Json args) {
    const OutlineWriter list = operation(id).outline;
    CHECK(list == OutlineWriter::Main || list == OutlineWriter::Deferred,
          "the outline diff writes no {} calls", opWord(id));
    (list == OutlineWriter::Main ? _main : _deferred).push_back(opCall(id, std::move(args)));
  }

  std::size_t indexOf(const Entity& entity) const {
    return static_cast<std::size_t>(&entity - _model.entities.data());
  }

  // The model's entity of an entity of the outline, after the renames.
  const Entity* modelOf(const OutlineEntity& entity) const {
    return _modelOf[static_cast<std::size_t>(&entity - _outline.entities.data())];
  }

  ModelEntities _entities;
  // Per entity of the outline, in its order.
  std::vector<const Entity*> _modelOf;
  // Per entity of the outline, in its order: whether it is unchanged.
  std::vector<bool> _unchanged;
  detail::SameNotes _sameNotes;
  // The outline holds only some of the entities; none is gone.
  bool _partial = false;
  std::vector<const Entity*> _gone;
  std::unordered_set<std::string> _renamed;
  detail::TakenAlong _takenAlong;
  std::unordered_set<std::string_view> _fresh;
  detail::FieldRenames _fieldRenames;
  std::vector<OpCall> _main;
  std::vector<OpCall> _deferred;
  // Built on the first field name a step line needs.
  FieldNames _fieldNames;
};

}  // namespace

std::vector<OpCall> outlineDiff(const AppModel& model, const ParsedOutline& outline) {
  return detail::outlineDiffOf(model, outline, false);
}

namespace detail {

std::vector<OpCall> outlineDiffOf(const AppModel& model, const ParsedOutline& outline, bool partial,
                                  const BaseReading* base) {
  if (!outline.errors.empty()) return {};
  return Differ(model, outline, partial, base).run();
}

BaseReading::BaseReading(const AppModel& base)
    : model(base), reading(parseOutline(outline(base))), unchanged(base.entities.size(), nullptr) {
  if (!reading.errors.empty()) return;
  unchanged = Differ(base, reading, false, nullptr).unchangedOfModel();
}

}  // namespace detail

}  // namespace corvanta
