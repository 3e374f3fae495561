// Reading the stored JSON form of the model. Unknown keys are ignored;
// anything of the wrong shape throws ModelJsonError before a model exists,
// so a caller never sees a partly read model.
#include "corvanta_core/errors.h"
#include "corvanta_core/model.h"
#include "json_reader.h"

namespace corvanta {

using detail::JsonReader;

// The id, name and type are read first because the constructor needs them; the other keys are then
// assigned over the defaults. The path tells the reader where in the document this object sits.
Field Field::fromJson(const base::Json& json, const std::string& path) {
  const JsonReader in(json, path);
  Field out(in.text("id"), in.text("name"), TypeWord::fromText(in.text("type")));
  out.label = in.optText("label");
  out.help = in.optText("help");
  out.note = in.optText("note");
  out.required = in.flag("required");
  out.unique = in.flag("unique");
  out.readonly = in.flag("readonly");
  out.hidden = in.flag("hidden");
  // The default is kept as a JSON value and is not compared with the field type here.
  // Field::toJson leaves out null, so a null default and a missing one end up the same.
  out.defaultValue = in.any("default");
  // The list itself is optional here, which keeps an absent list apart from an empty one;
  // Field::toJson writes an engaged empty list as well.
  out.options = in.optTexts("options");
  out.target = in.optText("target");
  out.many = in.flag("many");
  out.prefix = in.optText("prefix");
  out.formula = in.ast("formula");
  out.formulaText = in.optText("formula_text");
  // The word is built only when the key has a text, so a field without a stored result type keeps
  // the member disengaged.
  if (auto result = in.optText("result")) out.result = TypeWord::fromText(*result);
  return out;
}

// The condition is stored twice, as a tree in when and as text in when_text. Both are read as they
// stand; neither is derived from the other here, so code that changes one has to keep the other in
// step.
Transition Transition::fromJson(const base::Json& json, const std::string& path) {
  const JsonReader in(json, path);
  Transition out(in.text("name"), in.text("from"), in.text("to"));
  out.note = in.optText("note");
  out.require = in.texts("require");
  out.when = in.ast("when");
  out.whenText = in.optText("when_text");
  out.isAuto = in.flag("auto");
  return out;
}

StatusFlow StatusFlow::fromJson(const base::Json& json, const std::string& path) {
  const JsonReader in(json, path);
  StatusFlow out;
  // The order has to be in the document. An empty side list is left out by StatusFlow::toJson, so
  // that key may be absent in stored JSON.
  out.order = in.requiredTexts("order");
  out.side = in.texts("side");
  out.final = in.texts("final");
  out.transitions = in.objects<Transition>("transitions", Transition::fromJson);
  return out;
}

Rule Rule::fromJson(const base::Json& json, const std::string& path) {
  const JsonReader in(json, path);
  Rule out;
  out.name = in.text("name");
  // Read with object rather than ast because a rule cannot do without its formula tree, while an
  // ast key may be null or left out.
  out.check = in.object("check");
  out.checkText = in.text("check_text");
  out.message = in.text("message");
  out.note = in.optText("note");
  return out;
}

ListSpec ListSpec::fromJson(const base::Json& json, const std::string& path) {
  const JsonReader in(json, path);
  ListSpec out(in.texts("columns"), in.optText("sort"), in.flag("descending"),
               in.optText("group_by"));
  out.note = in.optText("note");
  return out;
}

// The list settings lie beside the view's own keys, not in a nested object, so ListSpec reads the
// same JSON under the same path and ignores keys such as home and filter. A note on a view
// therefore ends up in spec.note. A view without a kind is read as "list".
SavedView SavedView::fromJson(const base::Json& json, const std::string& path) {
  const JsonReader in(json, path);
  SavedView out(in.text("name"), Word<ViewKind>::fromText(in.optText("kind").value_or("list")),
                ListSpec::fromJson(json, path));
  out.home = in.flag("home");
  out.filter = in.ast("filter");
  out.filterText = in.optText("filter_text");
  return out;
}

Summary Summary::fromJson(const base::Json& json, const std::string& path) {
  const JsonReader in(json, path);
  Summary out;
  out.name = in.text("name");
  out.entity = in.text("entity");
  out.fn = FnWord::fromText(in.text("fn"));
  out.expr = in.ast("expr");
  out.exprText = in.optText("expr_text");
  // Summary::toJson writes the result unconditionally, so a document that relied on this default
  // spells out "integer" after its next save. The chart default "number" behaves the same way.
  out.result = in.optText("result").value_or("integer");
  out.groupBy = in.optText("group_by");
  if (auto period = in.optText("period")) out.period = PeriodWord::fromText(*period);
  out.filter = in.ast("filter");
  out.filterText = in.optText("filter_text");
  out.chart = ChartWord::fromText(in.optText("chart").value_or("number"));
  out.note = in.optText("note");
  return out;
}

Archived Archived::fromJson(const base::Json& json, const std::string& path) {
  const JsonReader in(json, path);
  Archived out;
  out.seq = in.integer("seq");
  out.kind = Word<ArchiveKind>::fromText(in.text("kind"));
  out.path = in.text("path");
  out.physical = in.text("physical");
  // The archived definition stays plain JSON and is not read into a model type, so it is written
  // back with the content it was stored with.
  out.definition = in.object("definition");
  out.entity = in.optText("entity");
  return out;
}

StepValue StepValue::fromJson(const base::Json& json, const std::string& path) {
  const JsonReader in(json, path);
  StepValue out;
  out.field = in.text("field");
  // A step value must carry its formula tree, like the check of a rule, so this key takes an
  // object and not null.
  out.value = in.object("value");
  out.text = in.text("text");
  return out;
}

namespace {

// Reads a message made of literal strings and expression objects in their stored order. A missing
// list gives an empty vector, which AutomationStep::toJson leaves out again.
std::vector<base::Json> readMessage(const JsonReader& in) {
  std::vector<base::Json> out;
  const base::Json* list = in.optList("message");
  if (list == nullptr) return out;
  out.reserve(list->size());
  for (std::size_t i = 0; i < list->size(); ++i) {
    const base::Json& piece = (*list)[i];
    // Built before the checks because both the failure below and the nested reader report this
    // element's own place.
    const std::string at = in.elementPath("message", i);
    if (!piece.is_object() && !piece.is_string()) {
      JsonReader::fail(at, "expected a string or an object", piece);
    }
    // An expression piece is kept as stored, but its tree is a formula like
    // any other: an object or null.
    if (piece.is_object()) JsonReader(piece, at).ast("ast");
    out.push_back(piece);
  }
  return out;
}

}  // namespace

// One type serves every action, so only the action is needed to construct a step. Which of the
// other keys suit that action is not checked here.
AutomationStep AutomationStep::fromJson(const base::Json& json, const std::string& path) {
  const JsonReader in(json, path);
  AutomationStep out(ActionWord::fromText(in.text("action")));
  out.target = in.optText("target");
  out.values = in.objects<StepValue>("values", StepValue::fromJson);
  out.message = readMessage(in);
  out.minutes = in.optInt("minutes");
  out.until = in.ast("until");
  out.untilText = in.optText("until_text");
  out.when = in.ast("when");
  out.whenText = in.optText("when_text");
  out.choose = in.optText("choose");
  out.expects = in.texts("expects");
  out.to = in.ast("to");
  out.toText = in.optText("to_text");
  return out;
}

Automation Automation::fromJson(const base::Json& json, const std::string& path) {
  const JsonReader in(json, path);
  Automation out(in.text("id"), in.text("name"), EventWord::fromText(in.text("on")));
  out.paused = in.flag("paused");
  out.state = in.optText("state");
  out.every = in.optText("every");
  out.when = in.ast("when");
  out.whenText = in.optText("when_text");
  out.note = in.optText("note");
  // Steps are read in list order, and each step reads its own values and message in turn, so a bad
  // value deep inside stops the whole model from being built.
  out.steps = in.objects<AutomationStep>("steps", AutomationStep::fromJson);
  return out;
}

Entity Entity::fromJson(const base::Json& json, const std::string& path) {
  const JsonReader in(json, path);
  Entity out(in.text("id"), in.text("name"), KindWord::fromText(in.text("kind")), in.text("title"),
             in.optText("parent"));
  out.label = in.optText("label");
  out.plural = in.optText("plural");
  out.note = in.optText("note");
  out.fields = in.objects<Field>("fields", Field::fromJson);
  // Presence is kept apart from content: a stored empty list object gives an engaged, empty
  // ListSpec, while a missing key leaves the member disengaged. The longer path lets an error
  // inside the nested object name its full place.
  if (const base::Json* states = in.optObject("states")) {
    out.states = StatusFlow::fromJson(*states, in.keyPath("states"));
  }
  out.rules = in.objects<Rule>("rules", Rule::fromJson);
  if (const base::Json* list = in.optObject("list")) {
    out.list = ListSpec::fromJson(*list, in.keyPath("list"));
  }
  out.views = in.objects<SavedView>("views", SavedView::fromJson);
  out.automations = in.objects<Automation>("automations", Automation::fromJson);
  return out;
}

namespace {

// The root has an empty path, and the keys under app are read through a second reader so that
// their errors are placed under "app".
AppModel readModel(const base::Json& json) {
  const JsonReader in(json, "");
  const JsonReader app(in.object("app"), "app");
  AppModel out(app.text("name"));
  out.label = app.optText("label");
  out.currency = app.optText("currency");
  out.note = app.optText("note");
  // A document without a counter starts at 1. AppModel::newId does not look for taken ids, so a
  // stored counter must lie above the numbers already used.
  out.nextId = in.optInt("nextId").value_or(1);
  out.entities = in.objects<Entity>("entities", Entity::fromJson);
  out.summaries = in.objects<Summary>("summaries", Summary::fromJson);
  out.archived = in.objects<Archived>("archived", Archived::fromJson);
  return out;
}

}  // namespace

// Adds the "model JSON: " prefix in this one place, once the error has left all the nested
// readers; adding it in the part readers would repeat it at each level.
AppModel AppModel::fromJson(const base::Json& json) {
  try {
    return readModel(json);
  } catch (const ModelJsonError& error) {
    throw ModelJsonError(std::string("model JSON: ") + error.what());
  }
}

// Turns unparsable text and JSON of the wrong shape into a failed Result with the same code,
// bad_model_json, instead of letting those errors reach the caller.
base::Result<AppModel> AppModel::fromJsonText(std::string_view text) {
  try {
    return fromJson(base::parseJson(text));
  } catch (const base::JsonError& error) {
    // A parse error has not been through AppModel::fromJson, so it gets the prefix here; the
    // ModelJsonError below already carries it.
    return base::fail("bad_model_json", std::string("model JSON: ") + error.what());
  } catch (const ModelJsonError& error) {
    return base::fail("bad_model_json", error.what());
  }
}

}  // namespace corvanta
