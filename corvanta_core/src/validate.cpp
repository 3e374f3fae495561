/*
 * Checks an app model for contradictions and gaps and returns them as readable lines, an empty
 * list when it finds none. validateModel runs one EntityCheck per entity and then checkSummary per
 * summary, and they all append to the same list. A problem does not stop the run, so each check
 * has to cope with parts that another check has already reported. Parents, field targets, titles
 * and required fields are looked up by name, whereas list columns, summaries and create steps
 * refer by id.
 */
#include "corvanta_core/validate.h"

#include <algorithm>
#include <array>
#include <set>

#include "corvanta_core/naming.h"
#include "corvanta_core/schedule.h"
#include "corvanta_core/sql_names.h"
#include "corvanta_core/types.h"

namespace corvanta {
namespace {

// Lets a message name a target that may be absent, as in "ref to missing entity null".
std::string orNull(const std::optional<std::string>& value) { return value ? *value : "null"; }

bool listHas(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Whether an item before items[index] has its name.
template <typename T>
bool nameUsedBefore(const std::vector<T>& items, std::size_t index) {
  // Looks backwards only, so the first holder of a name is not reported: three items with one name
  // give two problems.
  for (std::size_t j = 0; j < index; ++j) {
    if (items[j].name == items[index].name) return true;
  }
  return false;
}

// Collects the problems of one entity, prefixed with its name.
class EntityCheck {
 public:
  // Keeps references to the model, the entity and the problem list, so all three must outlive the
  // check.
  EntityCheck(const AppModel& model, const Entity& entity, std::size_t index,
              std::vector<std::string>& problems)
      : _model(model), _entity(entity), _index(index), _problems(problems) {}

  // The order of the calls is the order of the problems in the result; no check depends on an
  // earlier one having passed.
  void run() {
    nameAndKind();
    parent();
    title();
    fields();
    states();
    rules();
    automations();
    if (_entity.list) listSpec(*_entity.list, "list");
    views();
  }

 private:
  void add(const std::string& finding) { _problems.push_back(_entity.name + ": " + finding); }
  // For a problem of one member: entity invoice and member total give "invoice.total: " before the
  // finding.
  void addFor(const std::string& member, const std::string& finding) {
    _problems.push_back(_entity.name + "." + member + ": " + finding);
  }

  void nameAndKind() {
    if (!isValidName(_entity.name)) add("invalid name");
    if (nameUsedBefore(_model.entities, _index)) add("duplicate entity");
    if (!_entity.kind.isKnown()) add("unknown kind " + _entity.kind.str());
  }

  // A line entity and its parent must point at each other. Here the line names its parent, and the
  // parent needs a Lines field that targets the line; fieldByType checks the link from the
  // parent's side. A parent name that matches no entity counts as no parent.
  void parent() {
    if (_entity.kind != EntityKind::Line) {
      if (_entity.parent) add("only a line has a parent");
      return;
    }
    const Entity* parent = _entity.parent ? _model.entity(*_entity.parent) : nullptr;
    if (parent == nullptr) {
      add("line without a parent");
      return;
    }
    for (const Field& field : parent->fields) {
      if (field.type == FieldType::Lines && field.target == _entity.name) return;
    }
    add("parent " + parent->name + " has no lines field for it");
  }

  void title() {
    const Field* field = _entity.field(_entity.title);
    if (field == nullptr) {
      add("title field " + _entity.title + " is missing");
    } else if (field->type == FieldType::Lines || (field->type == FieldType::Ref && field->many)) {
      add("title field " + _entity.title + " cannot be a title");
    }
  }

  void fields() {
    // Starts with the column names that a field may not take, and grows by the column of each
    // field. A line entity reserves two more, so a column called position is refused there and
    // allowed elsewhere.
    std::set<std::string> taken = {"id", "created_at", "updated_at"};
    if (_entity.kind == EntityKind::Line) taken.insert({"parent_id", "position"});
    for (std::size_t i = 0; i < _entity.fields.size(); ++i) {
      const Field& field = _entity.fields[i];
      if (!isValidName(field.name)) addFor(field.name, "invalid name");
      if (nameUsedBefore(_entity.fields, i)) addFor(field.name, "duplicate field");
      if (!isFieldType(field.type)) addFor(field.name, "unknown type " + field.type.str());
      // insert reports false in second when the column is already there. The set holds columns and
      // not field names, so it also catches a clash between differently named fields, or with a
      // reserved column.
      if (hasColumn(field) && !taken.insert(columnOf(field)).second) {
        addFor(field.name, "column " + columnOf(field) + " is used twice");
      }
      fieldByType(field);
    }
  }

  // The target stays null both when the field names none and when no entity has that name, so one
  // test covers the two cases.
  void fieldByType(const Field& field) {
    const Entity* target = field.target ? _model.entity(*field.target) : nullptr;
    if (field.type == FieldType::Ref) {
      if (target == nullptr) {
        addFor(field.name, "ref to missing entity " + orNull(field.target));
      } else if (target->kind == EntityKind::Line) {
        addFor(field.name, "ref to a line entity");
      }
    }
    // The null test has to come first, as the others read the target. A line that belongs to
    // another parent is refused too.
    if (field.type == FieldType::Lines &&
        (target == nullptr || target->kind != EntityKind::Line || target->parent != _entity.name)) {
      addFor(field.name,
             "lines target " + orNull(field.target) + " is not a line of " + _entity.name);
    }
    if (field.type == FieldType::Choice && !field.options)
      addFor(field.name, "choice without options");
    if (field.type == FieldType::Formula && field.formula.is_null()) {
      addFor(field.name, "formula without its AST");
    }
  }

  // States and the status field go together: with states there must be exactly one Status field,
  // without them none.
  void states() {
    const auto statusFields =
        std::count_if(_entity.fields.begin(), _entity.fields.end(),
                      [](const Field& f) { return f.type == FieldType::Status; });
    if (!_entity.states) {
      if (statusFields > 0) add("status field without states");
      return;
    }
    const StatusFlow& flow = *_entity.states;
    if (statusFields != 1) add("states need one status field");
    if (flow.order.empty()) add("no states");
    // Main and side states share one set of names. With draft and sent in order and sent again in
    // side, known has three entries but distinct only two, which gives a single duplicate problem.
    std::vector<std::string> known = flow.order;
    known.insert(known.end(), flow.side.begin(), flow.side.end());
    const std::set<std::string> distinct(known.begin(), known.end());
    if (distinct.size() != known.size()) add("duplicate state");
    for (const std::string& state : flow.final) {
      if (!listHas(known, state)) add("final state " + state + " is unknown");
    }
    for (std::size_t i = 0; i < flow.transitions.size(); ++i) {
      transition(flow, i, known);
    }
  }

  void transition(const StatusFlow& flow, std::size_t index,
                  const std::vector<std::string>& known) {
    const Transition& t = flow.transitions[index];
    if (nameUsedBefore(flow.transitions, index)) add("duplicate transition " + t.name);
    // A from of "*" names no state and skips the lookup; to has no such form and must be a known
    // state.
    if (t.from != "*" && !listHas(known, t.from)) {
      add("transition " + t.name + " from unknown state " + t.from);
    }
    if (!listHas(known, t.to)) add("transition " + t.name + " to unknown state " + t.to);
    for (const std::string& name : t.require) {
      if (_entity.field(name) == nullptr) {
        add("transition " + t.name + " requires missing field " + name);
      }
    }
  }

  void rules() {
    for (std::size_t i = 0; i < _entity.rules.size(); ++i) {
      if (nameUsedBefore(_entity.rules, i)) add("duplicate rule " + _entity.rules[i].name);
    }
  }

  void automations() {
    for (std::size_t i = 0; i < _entity.automations.size(); ++i) {
      const Automation& a = _entity.automations[i];
      if (!isValidName(a.name)) addFor(a.name, "invalid name");
      if (nameUsedBefore(_entity.automations, i)) addFor(a.name, "duplicate automation");
      if (_entity.kind == EntityKind::Line) addFor(a.name, "an automation on a line");
      if (!a.on.isKnown()) addFor(a.name, "unknown event " + a.on.str());
      // The test for a missing value comes first, so parseEvery is not handed an empty optional.
      if (a.on == AutomationEvent::Schedule && (!a.every || !parseEvery(*a.every))) {
        addFor(a.name, "a schedule with no valid \"every\"");
      }
      for (const AutomationStep& step : a.steps) {
        if (!step.action.isKnown()) addFor(a.name, "unknown step action " + step.action.str());
        // Its outline line would have nothing after the colon, which the
        // outline reader refuses; set_step refuses it too.
        if (step.action == StepAction::Update && step.values.empty()) {
          addFor(a.name, "an update step with no values");
        }
        // Its outline line would name no entity ("step create ?:").
        if (step.action == StepAction::Create &&
            (!step.target || _model.entityById(*step.target) == nullptr)) {
          addFor(a.name, "a create step for missing entity " + orNull(step.target));
        }
      }
    }
  }

  // Shared by the entity's own list and its saved views; what opens the message to tell them
  // apart. An id used both as a column and as the sort is reported twice if it is missing.
  void listSpec(const ListSpec& spec, const std::string& what) {
    std::vector<std::string> ids = spec.columns;
    if (spec.sort) ids.push_back(*spec.sort);
    if (spec.groupBy) ids.push_back(*spec.groupBy);
    for (const std::string& id : ids) {
      if (_entity.fieldById(id) == nullptr) add(what + " names missing field " + id);
    }
  }

  void views() {
    for (std::size_t i = 0; i < _entity.views.size(); ++i) {
      const SavedView& view = _entity.views[i];
      if (nameUsedBefore(_entity.views, i)) add("duplicate view " + view.name);
      if (!view.kind.isKnown()) add("view " + view.name + " of unknown kind " + view.kind.str());
      // A board needs the entity's states, so a view that was fine turns into a problem when they
      // are removed.
      if (view.kind == ViewKind::Board && !_entity.states) {
        add("board view " + view.name + " without states");
      }
      if (_entity.field(view.name) != nullptr) {
        add("view " + view.name + " has the name of a field");
      }
      listSpec(view.spec, "view " + view.name);
    }
  }

  const AppModel& _model;
  const Entity& _entity;
  std::size_t _index;
  std::vector<std::string>& _problems;
};

// A chart of kind Number stands for a single figure and takes no groups, while the other kinds
// need them. An unknown chart differs from Number as well, so without groups it gives two
// problems.
void checkSummary(const AppModel& model, std::size_t index, std::vector<std::string>& problems) {
  const Summary& s = model.summaries[index];
  const std::string subject = "summary " + s.name + ": ";
  const auto add = [&](const std::string& finding) { problems.push_back(subject + finding); };
  if (nameUsedBefore(model.summaries, index)) add("duplicate summary");
  if (!isValidName(s.name)) add("invalid name");
  const Entity* entity = model.entityById(s.entity);
  if (entity == nullptr) add("entity " + s.entity + " is missing");
  if (!s.fn.isKnown()) add("unknown fn " + s.fn.str());
  if (!s.chart.isKnown()) add("unknown chart " + s.chart.str());
  if (!s.groupBy && s.chart != ChartKind::Number) add("chart " + s.chart.str() + " without groups");
  if (s.groupBy && s.chart == ChartKind::Number) add("chart number with groups");
  // With the entity missing there are no fields to search, and that problem is already noted
  // above.
  if (s.groupBy && entity != nullptr && entity->fieldById(*s.groupBy) == nullptr) {
    add("groups by missing field " + *s.groupBy);
  }
  if (s.period && !s.period->isKnown()) add("unknown period " + s.period->str());
}

}  // namespace

// Each check gets the whole model, so an entity may refer to one that comes later in the list.
std::vector<std::string> validateModel(const AppModel& model) {
  std::vector<std::string> problems;
  for (std::size_t i = 0; i < model.entities.size(); ++i) {
    EntityCheck(model, model.entities[i], i, problems).run();
  }
  for (std::size_t i = 0; i < model.summaries.size(); ++i) checkSummary(model, i, problems);
  return problems;
}

}  // namespace corvanta
