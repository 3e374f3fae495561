// The JSON form of every model part. Key order, and which keys are left out,
// are part of the stored format: the compact text is the identity of a model
// version, so these writers must stay deterministic.
#include "corvanta_core/model.h"

namespace corvanta {
namespace {

// Only the optional is tested, so an engaged empty string is written as "" and stays distinct from
// no value.
void putText(base::Json& out, const char* key, const std::optional<std::string>& value) {
  if (value) out[key] = *value;
}

// A null tree means that there is no formula, and it leaves no key behind.
void putAst(base::Json& out, const char* key, const FormulaAst& value) {
  if (!value.is_null()) out[key] = value;
}

// False is never written, so a flag that was switched off gives the same text as one that was
// never set.
void putFlag(base::Json& out, const char* key, bool value) {
  if (value) out[key] = true;
}

// Leaving out the empty list means that a new key written this way does not alter the text of
// models that do not use it.
void putTexts(base::Json& out, const char* key, const std::vector<std::string>& values) {
  if (!values.empty()) out[key] = values;
}

template <typename T>
base::Json listJson(const std::vector<T>& items) {
  // Starting from an explicit array makes an empty vector come out as [] and not as null.
  base::Json out = base::Json::array();
  for (const T& item : items) out.push_back(item.toJson());
  return out;
}

// For lists that may be absent. Where the key has to appear even when empty, as with fields and
// steps, the writers assign listJson directly.
template <typename T>
void putObjects(base::Json& out, const char* key, const std::vector<T>& items) {
  if (!items.empty()) out[key] = listJson(items);
}

}  // namespace

base::Json Field::toJson() const {
  base::Json out = base::Json::object();
  out["id"] = id;
  out["name"] = name;
  out["type"] = type.text();
  putText(out, "label", label);
  putText(out, "help", help);
  putText(out, "note", note);
  putFlag(out, "required", required);
  putFlag(out, "unique", unique);
  putFlag(out, "readonly", readonly);
  putFlag(out, "hidden", hidden);
  // Only null is dropped; a default of false, 0 or "" is a real value and is kept.
  if (!defaultValue.is_null()) out["default"] = defaultValue;
  // Not putTexts, which would drop an engaged empty list and lose the difference between no
  // options and an empty set of them.
  if (options) out["options"] = *options;
  putText(out, "target", target);
  putFlag(out, "many", many);
  putText(out, "prefix", prefix);
  putAst(out, "formula", formula);
  putText(out, "formula_text", formulaText);
  if (result) out["result"] = result->text();
  return out;
}

base::Json Transition::toJson() const {
  base::Json out = base::Json::object();
  out["name"] = name;
  out["from"] = from;
  out["to"] = to;
  putText(out, "note", note);
  putTexts(out, "require", require);
  putAst(out, "when", when);
  putText(out, "when_text", whenText);
  // The member cannot share the key's name because auto is a C++ keyword.
  putFlag(out, "auto", isAuto);
  return out;
}

base::Json StatusFlow::toJson() const {
  base::Json out = base::Json::object();
  out["order"] = order;
  putTexts(out, "side", side);
  // Written even when empty, unlike side. Switching either to the other form would change the text
  // of models already stored.
  out["final"] = final;
  out["transitions"] = listJson(transitions);
  return out;
}

base::Json Rule::toJson() const {
  base::Json out = base::Json::object();
  out["name"] = name;
  // Written without a null test because Rule::fromJson insists on an object here; a rule whose
  // check is null would not read back.
  out["check"] = check;
  out["check_text"] = checkText;
  out["message"] = message;
  putText(out, "note", note);
  return out;
}

// Adds keys to an object that the caller has begun, which lets SavedView place the list settings
// among its own keys while toJson wraps them alone.
void ListSpec::writeJson(base::Json& into) const {
  putTexts(into, "columns", columns);
  putText(into, "sort", sort);
  putFlag(into, "descending", descending);
  putText(into, "group_by", groupBy);
  putText(into, "note", note);
}

// A spec with nothing set gives {}, which Entity::toJson still writes, so an entity keeps its
// empty list settings through a save.
base::Json ListSpec::toJson() const {
  base::Json out = base::Json::object();
  writeJson(out);
  return out;
}

base::Json SavedView::toJson() const {
  base::Json out = base::Json::object();
  out["name"] = name;
  out["kind"] = kind.text();
  putFlag(out, "home", home);
  putAst(out, "filter", filter);
  putText(out, "filter_text", filterText);
  // Last, so the list keys follow the view's own. They share one object, so a new ListSpec key
  // must not repeat a SavedView key, or it would overwrite that value.
  spec.writeJson(out);
  return out;
}

base::Json Summary::toJson() const {
  base::Json out = base::Json::object();
  out["name"] = name;
  out["entity"] = entity;
  out["fn"] = fn.text();
  putAst(out, "expr", expr);
  putText(out, "expr_text", exprText);
  out["result"] = result;
  putText(out, "group_by", groupBy);
  // The optional is tested first because text() can only be asked of a word that exists.
  if (period) out["period"] = period->text();
  putAst(out, "filter", filter);
  putText(out, "filter_text", filterText);
  out["chart"] = chart.text();
  putText(out, "note", note);
  return out;
}

base::Json Archived::toJson() const {
  base::Json out = base::Json::object();
  out["seq"] = seq;
  out["kind"] = kind.text();
  out["path"] = path;
  out["physical"] = physical;
  out["definition"] = definition;
  putText(out, "entity", entity);
  return out;
}

base::Json StepValue::toJson() const {
  base::Json out = base::Json::object();
  out["field"] = field;
  out["value"] = value;
  out["text"] = text;
  return out;
}

base::Json AutomationStep::toJson() const {
  base::Json out = base::Json::object();
  out["action"] = action.text();
  putText(out, "target", target);
  putObjects(out, "values", values);
  // The pieces are already JSON, strings and objects mixed, so the vector is stored as it is,
  // without listJson.
  if (!message.empty()) out["message"] = message;
  // Tests whether a number is present, not whether it is nonzero: 0 minutes is written, no minutes
  // is not.
  if (minutes) out["minutes"] = *minutes;
  putAst(out, "until", until);
  putText(out, "until_text", untilText);
  putAst(out, "when", when);
  putText(out, "when_text", whenText);
  putText(out, "choose", choose);
  putTexts(out, "expects", expects);
  putAst(out, "to", to);
  putText(out, "to_text", toText);
  return out;
}

base::Json Automation::toJson() const {
  base::Json out = base::Json::object();
  out["id"] = id;
  out["name"] = name;
  out["on"] = on.text();
  putFlag(out, "paused", paused);
  putText(out, "state", state);
  putText(out, "every", every);
  putAst(out, "when", when);
  putText(out, "when_text", whenText);
  putText(out, "note", note);
  // An automation without steps still writes "steps" as an empty array.
  out["steps"] = listJson(steps);
  return out;
}

base::Json Entity::toJson() const {
  base::Json out = base::Json::object();
  out["id"] = id;
  out["name"] = name;
  out["kind"] = kind.text();
  putText(out, "label", label);
  putText(out, "plural", plural);
  out["title"] = title;
  putText(out, "parent", parent);
  putText(out, "note", note);
  out["fields"] = listJson(fields);
  // Both states and list follow the optional, not the content, which matches how Entity::fromJson
  // tells absent from empty.
  if (states) out["states"] = states->toJson();
  putObjects(out, "rules", rules);
  if (list) out["list"] = list->toJson();
  putObjects(out, "views", views);
  putObjects(out, "automations", automations);
  return out;
}

// Name, label, currency and note go into a nested "app" object, built first and then moved in; the
// counter and the lists stand at the top level beside it.
base::Json AppModel::toJson() const {
  base::Json app = base::Json::object();
  app["name"] = name;
  putText(app, "label", label);
  putText(app, "currency", currency);
  putText(app, "note", note);
  base::Json out = base::Json::object();
  out["schemaVersion"] = kModelSchemaVersion;
  out["app"] = std::move(app);
  // Saved so that a reloaded model goes on numbering where this one stopped and does not give an
  // id out twice.
  out["nextId"] = nextId;
  out["entities"] = listJson(entities);
  putObjects(out, "summaries", summaries);
  putObjects(out, "archived", archived);
  return out;
}

// The order of items counts as well as their content: two models with the same entities in a
// different order give different texts.
std::string AppModel::toJsonText() const { return base::dumpCompact(toJson()); }

}  // namespace corvanta
