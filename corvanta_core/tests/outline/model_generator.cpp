/*
 * Builds a random application model from a seed. The entities with their plain fields come first,
 * then the parts that point to other entities or to field ids, then the summaries. Every choice
 * draws from one random engine, so the order of the draws is part of the result: adding, removing
 * or moving a draw changes the models that the seeds give. The texts come from fixed tables with
 * quotes, brackets, commas and line breaks in them.
 */
#include "model_generator.h"

#include <algorithm>
#include <array>
#include <random>

namespace corvanta::outline_testing {
namespace {

using base::Json;

constexpr std::array<const char*, 12> kWords = {"customer",    "order",   "item",   "product",
                                                "region",      "task",    "ticket", "vendor",
                                                "sales_order", "project", "visit",  "asset"};
// Types that need nothing more than their name. Choice, formula, auto number, ref, lines and
// status fields are set up by the methods below, with the data that goes with them.
constexpr std::array<const char*, 12> kFieldTypes = {"text",     "long_text", "integer", "decimal",
                                                     "money",    "percent",   "boolean", "date",
                                                     "datetime", "email",     "url",     "image"};
// Conditions in canonical form, some with brackets, quotes and commas.
constexpr std::array<const char*, 8> kConditions = {"total > 0",
                                                    "name = 'a [b]'",
                                                    "not done and size <= 3",
                                                    "code != \"x, y\"",
                                                    "label = 'it''s; ok'",
                                                    "concat(name, ', ', code) != ''",
                                                    "amount >= 10 or -amount > 2",
                                                    "len(name) > 2"};
// Only texts: qty, price and the like are not fields of the generated entities, and the syntax
// trees stored beside such texts are empty objects.
constexpr std::array<const char*, 5> kFormulas = {"qty * price", "round(total / 3, 2)",
                                                  "concat(name, ', ', code)",
                                                  "if(done, 'yes [1]', 'no')", "(a + b) * 2"};
constexpr std::array<const char*, 6> kMessages = {
    "needs a total", "say \"please\" [now]",       "two\nlines",
    "crlf\r\nend",   "back\\slash \\\"quoted\\\"", "{braces} and ; and ,"};
constexpr std::array<const char*, 7> kNotes = {"a short note",
                                               "two lines\n  indented second",
                                               "with [brackets] and \"quotes\"",
                                               "first\nsecond\nthird",
                                               "  leading blanks",
                                               "one part\n\nafter an empty line",
                                               "two\n\n\n  empty lines"};

// Holds nothing but the engine, so a second call of model() would go on from where the first
// stopped and give another model.
class Generator {
 public:
  explicit Generator(std::uint32_t seed) : _random(seed) {}

  // Two passes, because a reference may point to an entity further on in the list. The second pass
  // adds no entities, so the references into model.entities that addParts holds and compares by
  // address stay valid.
  AppModel model() {
    AppModel model("gen");
    if (chance(2)) model.note = pick(kNotes);
    const int count = between(1, 5);
    for (int i = 0; i < count; ++i) addEntity(model, i);
    for (int i = 0; i < count; ++i) addParts(model, model.entities[i]);
    addSummaries(model);
    return model;
  }

 private:
  // Both ends are included, and low must not exceed high. The standard fixes what the engine
  // yields but not how a distribution uses it, so a seed may give another model with another
  // standard library.
  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(_random); }
  // True once in `oneIn` draws on average: chance(3) holds for a third of them.
  bool chance(int oneIn) { return between(1, oneIn) == 1; }
  // The table must not be empty, or the upper bound would be -1.
  template <typename Array>
  std::string pick(const Array& items) {
    return items[static_cast<std::size_t>(between(0, static_cast<int>(items.size()) - 1))];
  }
  // A rule's message as set_rule stores it: every line break a blank, since
  // the message stands on the rule's one outline line.
  std::string ruleMessage() {
    // Each character is replaced by itself, so "crlf\r\nend" comes out with two blanks between its
    // words.
    std::string message = pick(kMessages);
    std::replace_if(
        message.begin(), message.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return message;
  }
  std::optional<std::string> maybeNote() {
    if (!chance(3)) return std::nullopt;
    return pick(kNotes);
  }

  void addEntity(AppModel& model, int index) {
    // The index keeps the names apart, even if the words were to repeat: customer_0, order_1 and
    // so on.
    const std::string name = std::string(kWords[static_cast<std::size_t>(index) % kWords.size()]) +
                             "_" + std::to_string(index);
    const char* kinds[] = {"master", "document", "log"};
    Entity entity(model.newId("e"), name, kinds[between(0, 2)], "title");
    entity.note = maybeNote();
    // Every entity starts with a title field, so there is always a field for fieldId to pick, and
    // the transitions and messages below can name it.
    Field title(model.newId("f"), "title", "text");
    title.required = chance(2);
    entity.fields.push_back(title);
    const int fields = between(0, 6);
    for (int f = 0; f < fields; ++f) entity.fields.push_back(plainField(model, f));
    // The entity joins the model only after this, so addLineOf finds earlier entities alone and
    // never the entity itself.
    if (index > 0 && chance(3)) addLineOf(model, entity);
    model.entities.push_back(std::move(entity));
  }

  // Makes the entity a line of an earlier document, which gets its lines field.
  void addLineOf(AppModel& model, Entity& entity) {
    // Takes the first document in the list, and if there is none the entity keeps the kind it had.
    // An entity turned into a line is no longer a document, so lines never get lines of their own.
    for (Entity& parent : model.entities) {
      if (parent.kind != EntityKind::Document) continue;
      entity.kind = EntityKind::Line;
      entity.parent = parent.name;
      Field lines(model.newId("f"), "lines_" + entity.name, "lines");
      // The target of a lines or ref field is the entity's name, whereas a create step and a
      // summary hold the entity's id.
      lines.target = entity.name;
      lines.note = maybeNote();
      parent.fields.push_back(lines);
      return;
    }
  }

  Field plainField(AppModel& model, int index) {
    Field field(model.newId("f"), "field_" + std::to_string(index), pick(kFieldTypes));
    // Two of the five values keep the type drawn from the table, and the other three replace it.
    switch (between(0, 4)) {
      case 0:
        field.type = FieldType::Choice;
        // A third of the choice fields get options with brackets, commas, bars and quotes. Of the
        // other two thirds, three in four get plain ones, which leaves one choice field in six
        // without options.
        if (chance(3)) {
          field.options =
              std::vector<std::string>{"Size [L]", "low", "Yes, please", "a|b", "it's", "'quoted'"};
        } else if (!chance(4)) {
          field.options = std::vector<std::string>{"low", "mid_way", "high"};
        }
        break;
      case 1:
        field.type = FieldType::Formula;
        field.formulaText = pick(kFormulas);
        break;
      case 2:
        field.type = FieldType::AutoNumber;
        break;
      default:
        break;
    }
    // Formula and auto number fields are never required, and for them chance is not even drawn.
    field.required =
        field.type != FieldType::Formula && field.type != FieldType::AutoNumber && chance(3);
    field.note = maybeNote();
    return field;
  }

  void addParts(AppModel& model, Entity& entity) {
    // Skips the entity itself and its own lines, which it already reaches through its lines field.
    // A line may still get a reference to its parent.
    for (const Entity& other : model.entities) {
      if (&other == &entity || (other.kind == EntityKind::Line && other.parent == entity.name))
        continue;
      if (!chance(3)) continue;
      Field ref(model.newId("f"), "to_" + other.name, "ref");
      ref.target = other.name;
      ref.many = chance(3);
      ref.required = chance(3);
      ref.note = maybeNote();
      entity.fields.push_back(ref);
    }
    if (chance(2)) addStates(model, entity);
    // Counts down, so two rules come as rule_2 and then rule_1. The braces of Rule fix the order
    // of the draws: condition, message, note.
    for (int r = between(0, 2); r > 0; --r) {
      entity.rules.push_back(Rule{"rule_" + std::to_string(r), Json::object(), pick(kConditions),
                                  ruleMessage(), maybeNote()});
    }
    // The entity's references and status field are in place by now, so lists, views and
    // automations can pick them too.
    if (chance(2)) {
      entity.list = spec(entity);
      entity.list->note = maybeNote();
    }
    for (int v = between(0, 2); v > 0; --v) entity.views.push_back(view(entity, v));
    for (int a = between(0, 2); a > 0; --a)
      entity.automations.push_back(automation(model, entity, a));
  }

  void addStates(AppModel& model, Entity& entity) {
    Field status(model.newId("f"), "status", "status");
    status.note = maybeNote();
    entity.fields.push_back(status);
    StatusFlow flow;
    // Every flow has "done", which the automations' entered_state event and the wait steps rely
    // on.
    flow.order = {"new", "in_work", "done"};
    if (chance(2)) flow.side = {"lost", "on_hold"};
    flow.final = {"done"};
    Transition automatic("mark_done", "in_work", "done");
    automatic.isAuto = true;
    flow.transitions.push_back(automatic);
    for (int t = between(0, 2); t > 0; --t) {
      // A third of these start from "*" rather than from a named state.
      Transition transition("move_" + std::to_string(t), chance(3) ? "*" : "new", "in_work");
      if (chance(2)) transition.whenText = pick(kConditions);
      if (chance(2)) transition.require = {"title"};
      transition.note = maybeNote();
      flow.transitions.push_back(transition);
    }
    entity.states = flow;
  }

  // Picks any field of the entity, which must have at least one.
  std::string fieldId(const Entity& entity) {
    return entity
        .fields[static_cast<std::size_t>(between(0, static_cast<int>(entity.fields.size()) - 1))]
        .id;
  }

  ListSpec spec(const Entity& entity) {
    ListSpec spec;
    for (int c = between(0, 3); c > 0; --c) {
      const std::string id = fieldId(entity);
      // A field drawn twice is kept once, so three draws may give fewer columns, and no draws
      // leave the columns empty.
      if (std::find(spec.columns.begin(), spec.columns.end(), id) == spec.columns.end()) {
        spec.columns.push_back(id);
      }
    }
    if (chance(2)) spec.sort = fieldId(entity);
    // Descending is set only together with a sort field.
    spec.descending = spec.sort && chance(2);
    if (chance(3)) spec.groupBy = fieldId(entity);
    return spec;
  }

  SavedView view(const Entity& entity, int index) {
    // Only an entity with states can get a board.
    SavedView view("view_" + std::to_string(index), entity.states && chance(2) ? "board" : "list",
                   spec(entity));
    view.home = chance(2);
    if (chance(2)) view.filterText = pick(kConditions);
    view.setNote(maybeNote());
    return view;
  }

  std::vector<Json> message() {
    // The first part is always text. Without the middle part, the two texts stand next to each
    // other.
    std::vector<Json> parts{Json(pick(kMessages))};
    if (chance(2)) parts.push_back(Json{{"ast", Json::object()}, {"text", "title"}});
    if (chance(2)) parts.push_back(Json(" end"));
    return parts;
  }

  AutomationStep step(const AppModel& model, const Entity& entity) {
    const char* actions[] = {"update", "create", "notify", "ask", "wait"};
    AutomationStep step(actions[between(0, 4)]);
    if (step.action == StepAction::Update || step.action == StepAction::Create) {
      // An update changes the automation's own entity, while a create may make a record of any
      // entity in the model. The values must name fields of that same target, so their ids are
      // drawn from it.
      const Entity& target = step.action == StepAction::Create
                                 ? model.entities[static_cast<std::size_t>(
                                       between(0, static_cast<int>(model.entities.size()) - 1))]
                                 : entity;
      if (step.action == StepAction::Create) step.target = target.id;
      for (int v = between(1, 2); v > 0; --v) {
        step.values.push_back(StepValue{fieldId(target), Json::object(), pick(kFormulas)});
      }
    } else if (step.action == StepAction::Wait) {
      // A wait has either an until text or minutes, never both. The minutes are zero to three days
      // plus nothing or half an hour: 2 and 1 give 2 * 1440 + 30 = 2910, and 0 and 0 give a wait
      // of zero.
      if (chance(2))
        step.untilText = "done";
      else
        step.minutes = between(0, 3) * 1440 + between(0, 1) * 30;
    } else {
      step.message = message();
      if (chance(2)) step.toText = "title";
      if (step.action == StepAction::Ask && chance(2)) step.choose = fieldId(entity);
      // The second id is fixed and not taken from the entity's fields.
      if (step.action == StepAction::Ask && chance(2)) step.expects = {fieldId(entity), "f999999"};
    }
    if (chance(3)) step.whenText = chance(2) ? "total > 0 and name = 'a [b]'" : "start = '08:00'";
    return step;
  }

  Automation automation(const AppModel& model, const Entity& entity, int index) {
    const char* events[] = {"created", "updated", "entered_state", "schedule"};
    // Entered_state comes up only for an entity with states, once in four draws; any other value
    // draws again between created and updated. The table's last entry is never picked here, as
    // schedules are set just below.
    Automation automation(std::string("a") + std::to_string(index), "auto_" + std::to_string(index),
                          events[between(0, entity.states ? 3 : 1) == 2 ? 2 : between(0, 1)]);
    // A schedule replaces the event drawn above and brings its own `every`; the state is filled in
    // only if entered_state still stands.
    if (chance(4)) {
      automation.on = AutomationEvent::Schedule;
      automation.every = "day at 08:00";
    } else if (automation.on == AutomationEvent::EnteredState) {
      automation.state = "done";
    }
    automation.paused = chance(3);
    if (chance(2)) automation.whenText = pick(kConditions);
    automation.note = maybeNote();
    for (int s = between(0, 3); s > 0; --s) automation.steps.push_back(step(model, entity));
    return automation;
  }

  void addSummaries(AppModel& model) {
    const SummaryFn fns[] = {SummaryFn::Count, SummaryFn::Sum, SummaryFn::Avg, SummaryFn::Min,
                             SummaryFn::Max};
    const ChartKind charts[] = {ChartKind::Number, ChartKind::Table, ChartKind::Bar,
                                ChartKind::Line, ChartKind::Pie};
    for (int s = between(0, 3); s > 0; --s) {
      const Entity& entity = model.entities[static_cast<std::size_t>(
          between(0, static_cast<int>(model.entities.size()) - 1))];
      Summary summary;
      summary.name = "summary_" + std::to_string(s);
      summary.entity = entity.id;
      summary.fn = fns[between(0, 4)];
      // A count needs no expression, and the other functions each get one.
      if (summary.fn != SummaryFn::Count) summary.exprText = pick(kFormulas);
      if (chance(2)) summary.groupBy = fieldId(entity);
      // A period is set only where there is a field to group by.
      if (summary.groupBy && chance(3)) summary.period = SummaryPeriod::Month;
      if (chance(2)) summary.filterText = pick(kConditions);
      summary.chart = charts[between(0, 4)];
      summary.note = maybeNote();
      model.summaries.push_back(summary);
    }
  }

  std::mt19937 _random;
};

}  // namespace

// A new generator for each call, so the result depends on the seed and not on models made before.
AppModel generatedModel(std::uint32_t seed) { return Generator(seed).model(); }

}  // namespace corvanta::outline_testing
