/*
 * Describes the operations for building and using an application as a catalogue of tools, with a
 * name, a group, a description and a JSON Schema of the arguments. Small helpers make the schema
 * of one argument, tool() joins them into a definition, and buildTools() lists the definitions in
 * a fixed order. tools() builds that list once and keeps it; toolsFor() hands out pointers into it
 * for the groups asked for, whose names toolGroupList() can split from comma-separated text.
 * Nothing here runs an operation or checks a call's arguments: a definition just carries the OpId.
 */
#include "corvanta_core/tools/tools.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "base/text.h"

namespace corvanta {
namespace {

using base::Json;

// One argument on its way into tool(), which copies the name into the schema as a key; the pointer
// need only last until then.
struct Arg {
  const char* name;
  Json schema;
};

Json text(const char* description) {
  return Json{{"type", "string"}, {"description", description}};
}

Json choice(std::initializer_list<const char*> values, const char* description) {
  Json list = Json::array();
  for (const char* value : values) list.push_back(value);
  return Json{{"type", "string"}, {"enum", std::move(list)}, {"description", description}};
}

// The same schema as choice(), for values held in a shared list that the tool's description also
// names.
Json choiceOf(const std::vector<const char*>& values, const char* description) {
  Json list = Json::array();
  for (const char* value : values) list.push_back(value);
  return Json{{"type", "string"}, {"enum", std::move(list)}, {"description", description}};
}

Json list(const char* description) {
  // The doubled braces around the item type make an object with one key; a single pair would make
  // an array of two strings.
  return Json{{"type", "array"}, {"items", {{"type", "string"}}}, {"description", description}};
}

Json integer(const char* description) {
  return Json{{"type", "integer"}, {"description", description}};
}

Json yesNo(const char* description) {
  return Json{{"type", "boolean"}, {"description", description}};
}

Json object(const char* description) {
  return Json{{"type", "object"}, {"description", description}};
}

// The argument list becomes the "properties" object, so a name given twice would keep the later
// schema. No "required" list is written: an argument called "required", as in SetField, is a
// property like the others and not the schema's keyword. What an operation can do without has to
// be told in the descriptions.
ToolDef tool(OpId op, ToolGroup group, std::string description, std::initializer_list<Arg> args) {
  Json properties = Json::object();
  for (const Arg& arg : args) properties[arg.name] = arg.schema;
  // The tool's name comes from opWord, not from a text here, so name and operation can't drift
  // apart.
  return ToolDef{std::string(opWord(op)), group, std::move(description),
                 Json{{"type", "object"}, {"properties", std::move(properties)}}, op};
}

// Feeds both the enum and the description of SetField, so a type added here shows in both. As a
// global it is filled during program start; tools() must not be called first from another file's
// static initialiser, since the order between files isn't fixed.
const std::vector<const char*> kFieldTypes = {
    "text",     "long_text", "integer", "decimal", "money",  "percent", "boolean", "date",
    "datetime", "email",     "phone",   "url",     "choice", "file",    "image"};

// Used twice in the Tune tool, as the enum of `prop` and spelled out in its description.
const std::vector<const char*> kTuneProperties = {"label",    "plural", "help",     "default",
                                                  "required", "unique", "readonly", "hidden",
                                                  "title",    "prefix", "currency"};

std::string joined(const std::vector<const char*>& words) {
  std::string out;
  for (const char* word : words) {
    // The separator goes before each word but the first, so "text" and "date" give "text, date"
    // and an empty list gives empty text.
    if (!out.empty()) out += ", ";
    out += word;
  }
  return out;
}

// The order of the calls is the order in which tools() and toolsFor() give the definitions. A new
// tool goes beside the others of its group to keep the groups together.
std::vector<ToolDef> buildTools() {
  using G = ToolGroup;
  // The enum carries the bare words alone, so this text has to say what they mean.
  const char* kind =
      "master: lasting things (customers, products). document: numbered, dated "
      "(orders, jobs). log: dated entries (payments).";
  std::vector<ToolDef> out;
  out.push_back(tool(OpId::SetEntity, G::core, "Create or change an entity (a kind of record).",
                     {{"name", text("Singular noun, e.g. customer")},
                      {"kind", choice({"master", "document", "log"}, kind)}}));
  // The default type is told in words only; the schema holds no default value, so the text must
  // agree with what the operation does.
  out.push_back(tool(OpId::SetField, G::core,
                     "Create or change a field. type: " + joined(kFieldTypes) +
                         ". Default text. For choice, give options.",
                     {{"entity", text("Entity name")},
                      {"name", text("Field name")},
                      {"type", choiceOf(kFieldTypes, "Default text")},
                      {"required", yesNo("Must be filled")},
                      {"options", list("The choices, for type choice")}}));
  out.push_back(tool(OpId::SetRef, G::core, "Link one entity to another.",
                     {{"from", text("Entity that holds the link")},
                      {"to", text("Entity it points to")},
                      {"name", text("Field name; default is the \"to\" name")},
                      {"required", yesNo("Must be filled")},
                      {"many", yesNo("True if a record points to several")}}));
  out.push_back(
      tool(OpId::SetLines, G::core, "Give an entity line items (e.g. an order's lines).",
           {{"entity", text("Entity that owns the lines")}, {"name", text("Default lines")}}));
  // What each shape holds is told in the tool's description, and the argument's text points there.
  // A new shape has to be added to both the description and the enum.
  out.push_back(tool(
      OpId::UsePattern, G::core,
      "Start an entity from a shape: contact (name, email, phone), catalog (name, price), "
      "category (name), document (number, date, status), task (title, due date, status), "
      "log (date, amount).",
      {{"pattern", choice({"contact", "catalog", "category", "document", "task", "log"},
                          "The shape to start from; the tool description says what each holds")},
       {"name", text("Entity name")}}));
  // One `name` argument serves both levels: "customer" means the entity and "customer.email" a
  // field of it.
  out.push_back(tool(OpId::Tune, G::core,
                     "Set one property of an entity or field (name: entity or entity.field). "
                     "prop: " +
                         joined(kTuneProperties) + ".",
                     {{"name", text("entity or entity.field")},
                      {"prop", choiceOf(kTuneProperties, "Property")},
                      {"value", text("New value")}}));
  out.push_back(tool(OpId::Rename, G::core, "Rename an entity or a field; its data stays.",
                     {{"name", text("entity or entity.field")}, {"new_name", text("New name")}}));
  out.push_back(tool(OpId::Remove, G::core, "Remove an entity or a field.",
                     {{"name", text("entity or entity.field")}}));
  out.push_back(tool(OpId::Show, G::core, "Show the app's outline, or one entity's.",
                     {{"name", text("Entity name; leave out for the whole app")}}));
  out.push_back(
      tool(OpId::SetStates, G::logic, "Give an entity a status that moves through states.",
           {{"entity", text("Entity name")},
            {"states", list("All states in order, first to last, ending one included")},
            {"final", list("States that end a record: the last one, and exits like cancelled")}}));
  out.push_back(tool(OpId::SetTransition, G::logic, "Add or change a step between states.",
                     {{"entity", text("Entity name")},
                      {"name", text("Verb, e.g. approve")},
                      {"from", text("State, or * for any")},
                      {"to", text("State")},
                      {"when", text("Condition, e.g. total > 0")},
                      {"require", list("Fields that must be filled first")}}));
  out.push_back(tool(OpId::SetRule, G::logic, "Add or change a check that a record must pass.",
                     {{"entity", text("Entity name")},
                      {"name", text("Rule name, e.g. end_after_start")},
                      {"check", text("What must be true, e.g. qty > 0")},
                      {"message", text("Shown when it is not, e.g. \"Qty must be above 0\"")}}));
  out.push_back(tool(OpId::SetFormula, G::logic, "Make a field computed from others.",
                     {{"entity", text("Entity name")},
                      {"name", text("Field name, e.g. total")},
                      {"formula", text("e.g. qty * unit_price, or sum(lines.amount)")}}));
  out.push_back(tool(OpId::SetList, G::views, "Choose the columns and order of an entity's list.",
                     {{"entity", text("Entity name")},
                      {"columns", list("Fields to show, in order")},
                      {"sort", text("Field, or -field for descending, e.g. -due_date")},
                      {"group_by", text("A choice, status, yes/no or link field")}}));
  // `kind` here is the form of the view, list or board, unlike the `kind` of SetEntity, which
  // sorts entities into master, document and log.
  out.push_back(tool(OpId::SetView, G::views, "Add or change a saved view of an entity's records.",
                     {{"entity", text("Entity name")},
                      {"name", text("View name, e.g. overdue")},
                      {"kind", choice({"list", "board"}, "list, or board by status")},
                      {"filter", text("Condition, e.g. due_date < today")},
                      {"columns", list("Fields to show; default the list's")},
                      {"sort", text("Field, or -field for descending")},
                      {"home", yesNo("Also list these records on Home")}}));
  out.push_back(tool(OpId::SetSummary, G::views,
                     "Add or change a summary on Home: a number, table or chart.",
                     {{"name", text("e.g. revenue_by_month")},
                      {"entity", text("Entity name")},
                      {"measure", text("count, or sum/avg/min/max of a field, e.g. sum(total)")},
                      {"group_by", text("Field, e.g. status; month(date) for a date")},
                      {"filter", text("Condition, e.g. status = 'done'")},
                      {"chart", choice({"number", "table", "bar", "line", "pie"},
                                       "number for one value; else table or a chart")}}));
  // `state` and `every` each belong to one value of `on`, which only their texts say. The periods
  // named for `every` are words that parseEvery understands, e.g. "monday at 08:00"; it refuses
  // "hour" together with a time.
  out.push_back(tool(
      OpId::SetAutomation, G::process, "Add or change an automation: what starts it and when.",
      {{"entity", text("Entity name")},
       {"name", text("e.g. thank_customer")},
       {"on", choice({"created", "updated", "entered_state", "schedule"}, "What starts it")},
       {"state", text("For entered_state: the state, e.g. done")},
       {"every", text("For schedule: hour, day, weekday, monday, week or month, with at 08:00")},
       {"when", text("Condition, e.g. total > 100")},
       {"paused", yesNo("true turns it off: it starts nothing new")}}));
  // One flat set of arguments serves all five actions, and the texts say which action an argument
  // is for. The entries of `values` are formulas, so a fixed text needs quotes of its own: 'high'
  // inside the JSON string.
  out.push_back(
      tool(OpId::SetStep, G::process, "Add or change a step of an automation.",
           {{"automation", text("Automation name, e.g. job.thank_customer")},
            {"action", choice({"update", "create", "notify", "ask", "wait"}, "What the step does")},
            {"n", integer("Step number to change; leave out to add one")},
            {"entity", text("For create: what to create, e.g. invoice")},
            {"values", object("Field to formula, e.g. {\"priority\": \"'high'\"}")},
            {"message", text("Fields in braces, e.g. \"Job {number} is done\"")},
            {"wait", text("3 days, or until due_date")},
            {"when", text("Skip the step unless, e.g. total > 500")},
            {"choose",
             text("For ask: a choice field; the person picks one of its options, e.g. courier")},
            {"expects", text("For ask: fields the person fills in, e.g. \"total, notes\"")},
            {"to", text("For notify or ask: email it instead, to this address field, e.g. "
                        "customer.email; the reply answers")}}));
  out.push_back(
      tool(OpId::ImportCsv, G::data, "Import a CSV file's rows as records.",
           {{"path", text("The CSV file, e.g. customers.csv")},
            {"entity", text("Entity to import into, or the new one; default the file name")},
            {"kind", choice({"master", "document", "log"}, "For a new entity")},
            {"add_fields", yesNo("Add fields for columns the entity lacks")}}));
  // `values` holds plain values here, where the same name in SetStep holds formulas.
  out.push_back(tool(OpId::AddRecord, G::data, "Add one record.",
                     {{"entity", text("Entity name")}, {"values", object("Field name to value")}}));
  // The limit of 5 is stated in the text alone; nothing here fills it in when the argument is left
  // out.
  out.push_back(tool(OpId::Find, G::data, "Find records.",
                     {{"entity", text("Entity name")},
                      {"filter", text("Condition or words, e.g. tier = 'gold'")},
                      {"limit", integer("How many, default 5")}}));
  out.push_back(tool(OpId::Discussion, G::data, "Read a record's discussion, or add a note to it.",
                     {{"entity", text("Entity name")},
                      {"record", text("Its title, e.g. JOB-0001, or #id")},
                      {"note", text("A note to add, if any")}}));
  return out;
}

}  // namespace

// These words are also what toolGroupNamed accepts, so changing one changes the input it
// understands.
std::string_view toolGroupName(ToolGroup group) {
  switch (group) {
    case ToolGroup::core:
      return "core";
    case ToolGroup::logic:
      return "logic";
    case ToolGroup::views:
      return "views";
    case ToolGroup::process:
      return "process";
    case ToolGroup::data:
      return "data";
  }
  // Reached only by a value outside the listed groups. The switch has no default, so a compiler
  // can warn when a new group lacks its case.
  return "";
}

// The group's heading in words; toolGroupNamed doesn't accept it as a name.
std::string_view toolGroupLabel(ToolGroup group) {
  switch (group) {
    case ToolGroup::core:
      return "Tables and fields";
    case ToolGroup::logic:
      return "States, rules and formulas";
    case ToolGroup::views:
      return "Lists, views and summaries";
    case ToolGroup::process:
      return "Automations";
    case ToolGroup::data:
      return "Records and imports";
  }
  return "";
}

// Searches by toolGroupName, so the spelling is kept in one place. The match is exact: "core" is
// found, "Core" is not. A new group must also be in kToolGroups to be found.
std::optional<ToolGroup> toolGroupNamed(std::string_view name) {
  for (ToolGroup group : kToolGroups) {
    if (toolGroupName(group) == name) return group;
  }
  return std::nullopt;
}

const std::vector<ToolDef>& tools() {
  // Built on the first call and never changed after, so references and pointers to its entries
  // stay valid while the program runs. toolsFor relies on this.
  static const std::vector<ToolDef> catalogue = buildTools();
  return catalogue;
}

// Splits at commas and trims each part, without checking the names: "core, logic" gives "core" and
// "logic". Empty parts are kept, so empty text gives one empty name.
std::vector<std::string> toolGroupList(std::string_view groups) {
  std::vector<std::string> names;
  std::size_t at = 0;
  // The equal case matters: after "core," the position is 5, the length, and one more pass adds
  // the empty last part.
  while (at <= groups.size()) {
    // Without a further comma find gives npos, which min cuts to the length; the next start then
    // lies past the end and the loop stops.
    const std::size_t end = std::min(groups.find(',', at), groups.size());
    names.emplace_back(base::trim(groups.substr(at, end - at)));
    at = end + 1;
  }
  return names;
}

// Gives the tools in the catalogue's order, whatever the order of `groups`. A group named twice
// adds its tools once, and an empty list gives no tools.
std::vector<const ToolDef*> toolsFor(const std::vector<std::string>& groups) {
  std::vector<ToolGroup> chosen;
  for (const std::string& name : groups) {
    // An unknown or empty name is passed over without a report, so the empty parts toolGroupList
    // keeps do no harm here.
    if (auto group = toolGroupNamed(name)) chosen.push_back(*group);
  }
  std::vector<const ToolDef*> out;
  for (const ToolDef& def : tools()) {
    if (std::find(chosen.begin(), chosen.end(), def.group) != chosen.end()) out.push_back(&def);
  }
  return out;
}

}  // namespace corvanta
