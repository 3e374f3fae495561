/*
 * Words an operation call as a sentence a person can read before or after it is applied.
 * describeOp resolves the operation's name, takes the sentence function from the operation table
 * and falls back to a generic listing of the arguments when the name is unknown or has no
 * function. The functions in detail::sentences wrap a short-lived Sentence, whose methods read the
 * arguments through a few tolerant accessors. Some also look into the model, to tell a new thing
 * from a changed one, so the wording depends on the model passed in.
 */
#include "corvanta_core/outline/describe_op.h"

#include "corvanta_core/ops/operations.h"
#include "corvanta_core/outline/help.h"
#include "corvanta_core/types.h"
#include "outline/op_sentences.h"
#include "outline/text_helpers.h"

namespace corvanta {
namespace {

using base::Json;
using Texts = std::vector<std::string>;

// A value in its plain text form: true and false as words, a list as its
// items between square brackets.
std::string plain(const Json& value) {
  // Null becomes empty text, so the callers' empty() tests treat a null argument like an absent
  // one.
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_array()) {
    Texts items;
    for (const Json& item : value) items.push_back(plain(item));
    return "[" + detail::join(items, ", ") + "]";
  }
  // What is left here is numbers and objects, written as JSON.
  return base::dumpCompact(value);
}

// Holds the model by reference and the operation's name as a view, so it must not outlive the call
// it words. The arguments are kept as its own JSON object; anything that is not an object is
// replaced by an empty one, and lookups then find nothing instead of failing.
class Sentence {
 public:
  explicit Sentence(const OpSentence& call)
      : _model(call.model),
        _op(call.op),
        _args(call.args.is_object() ? call.args : Json::object()) {}

  // Null means the key is absent; a key holding JSON null still gives a pointer. The pointer leads
  // into _args and is valid while this Sentence lives.
  const Json* find(const char* key) const {
    auto found = _args.find(key);
    return found == _args.end() ? nullptr : &*found;
  }
  std::string arg(const char* key) const {
    const Json* value = find(key);
    return value ? plain(*value) : "";
  }
  // Just a JSON true counts: the string "true" or the number 1 reads as false.
  bool flag(const char* key) const {
    const Json* value = find(key);
    return value && value->is_boolean() && value->get<bool>();
  }
  // Accepts a lone value as a list of one, so "name" and ["name"] read the same; an absent or null
  // argument gives an empty list.
  Texts list(const char* key) const {
    const Json* value = find(key);
    if (!value || value->is_null()) return {};
    if (!value->is_array()) return {plain(*value)};
    Texts items;
    for (const Json& item : *value) items.push_back(plain(item));
    return items;
  }
  std::string required() const { return flag("required") ? ", required" : ""; }
  // Null when the model has no entity of that name, which is normal for one about to be created;
  // callers test it before use.
  const Entity* entity() const { return _model.entity(arg("entity")); }

  std::string setLines() const { return "Give " + arg("entity") + " line items: " + arg("child"); }
  std::string setFormula() const {
    return "Compute " + arg("entity") + "." + arg("name") + " = " + arg("formula");
  }
  std::string setStates() const {
    return "Give " + arg("entity") + " a status: " + detail::join(list("states"), " > ");
  }
  std::string setRule() const {
    return "Check " + arg("entity") + " on every save: " + arg("check") + ", else \"" +
           arg("message") + "\"";
  }
  std::string rename() const { return "Rename " + arg("name") + " to " + arg("new_name"); }
  std::string remove() const { return "Remove " + arg("name") + " (kept in the archive)"; }

  std::string setEntity() const {
    const std::string name = arg("name");
    const std::string kind = arg("kind");
    std::string help = kind;
    if (auto text = keywordHelp(kind)) {
      // Keeps what follows the last colon of the help text. Without a colon rfind gives npos, and
      // adding 1 wraps it to 0, so the whole text is kept.
      help = std::string(detail::trimmed(text->substr(text->rfind(':') + 1)));
    }
    if (_model.entity(name)) return "Make " + name + " a " + kind + " (" + help + ")";
    return "New entity " + name + ", a " + kind + " (" + help + ")";
  }

  std::string fieldWhat() const {
    const Json* options = find("options");
    const std::string word = arg("type");
    // Options that are present and not null make the field a choice whatever type is named;
    // without them, a missing type counts as text.
    const TypeWord type = options && !options->is_null() ? TypeWord(FieldType::Choice)
                          : word.empty()                 ? TypeWord(FieldType::Text)
                                                         : typeFromWord(word);
    if (type == FieldType::Choice) return "one of " + detail::join(list("options"), ", ");
    // Falls back to the type's own name where no help text is found for the word.
    if (auto help = typeWordHelp(type.text())) return std::string(*help);
    return type.str();
  }

  std::string setField() const {
    const Entity* owner = entity();
    const std::string path = arg("entity") + "." + arg("name");
    // Asks the model whether the field exists, so this has to run against the model as it stands
    // before the call is applied to tell a change from an addition.
    if (owner && owner->field(arg("name"))) {
      return "Change " + path + " to " + fieldWhat() + required();
    }
    return "Add " + path + ": " + fieldWhat() + required();
  }

  // The link's name is added in brackets only if it differs from the target: to Customer under the
  // name buyer gives "Link each Order to one Customer (buyer)".
  std::string setRef() const {
    const std::string to = arg("to");
    const std::string name = arg("name");
    return "Link each " + arg("from") + " to " + (flag("many") ? "several " : "one ") + to +
           (name != to ? " (" + name + ")" : "") + required();
  }

  std::string setTransition() const {
    std::string text =
        "Allow " + arg("entity") + "." + arg("name") + ": " + arg("from") + " > " + arg("to");
    if (!arg("when").empty()) text += " when " + arg("when");
    const Texts fields = list("require");
    // One required field gives ", once total is filled"; two give ", once total, date are filled".
    if (!fields.empty()) {
      text += ", once " + detail::join(fields, ", ") + (fields.size() == 1 ? " is" : " are") +
              " filled";
    }
    return text;
  }

  std::string setList() const {
    const Texts columns = list("columns");
    std::string text = arg("entity") + "'s list: " +
                       (columns.empty() ? "the columns it works out" : detail::join(columns, ", "));
    if (!arg("sort").empty()) text += ", sorted by " + arg("sort");
    if (!arg("group_by").empty()) text += ", grouped by " + arg("group_by");
    return text;
  }

  std::string setView() const {
    const Entity* owner = entity();
    std::string text = owner && owner->view(arg("name")) ? "Change view " : "New view ";
    text += arg("entity") + "." + arg("name");
    if (arg("kind") == "board") text += " (a board)";
    text += arg("filter").empty() ? ": all records" : ": records where " + arg("filter");
    if (flag("home")) text += ", also on Home";
    return text;
  }

  std::string setSummary() const {
    std::string text = _model.summary(arg("name")) ? "Change" : "New";
    text += " Home figure " + arg("name") + ": " + arg("measure") + " of " + arg("entity");
    if (!arg("group_by").empty()) text += " by " + arg("group_by");
    if (!arg("filter").empty()) text += " where " + arg("filter");
    return text;
  }

  // An event word not listed here is shown as it stands after "on".
  std::string trigger() const {
    const std::string on = arg("on");
    if (on == "schedule") return "every " + arg("every");
    if (on == "entered_state") return "when it enters " + arg("state");
    if (on == "created") return "when one is created";
    if (on == "updated") return "when one is changed";
    return "on " + on;
  }

  std::string setAutomation() const {
    const Entity* owner = entity();
    const Automation* known = owner ? owner->automation(arg("name")) : nullptr;
    const bool paused = flag("paused");
    const std::string path = arg("entity") + "." + arg("name");
    // A known automation whose paused flag differs, while its condition and event word match, is
    // worded as a switch on or off. An absent condition in the model equals an empty argument
    // here; without value_or the two could not be compared as text.
    if (known && known->paused != paused && known->whenText.value_or("") == arg("when") &&
        arg("on") == known->on.text()) {
      return (paused ? "Turn off automation " : "Turn on automation ") + path;
    }
    std::string text = (known ? "Change automation " : "New automation ") + path + ": " + trigger();
    if (!arg("when").empty()) text += ", for those where " + arg("when");
    if (paused) text += " (off)";
    return text;
  }

  // An object such as {"status": "paid", "total": 5} becomes "status = paid, total = 5"; any other
  // form is shown as plain text.
  std::string values() const {
    const Json* value = find("values");
    if (!value || !value->is_object()) return arg("values");
    Texts parts;
    for (const auto& [key, item] : value->items()) parts.push_back(key + " = " + plain(item));
    return detail::join(parts, ", ");
  }

  std::string setStep() const {
    const std::string action = arg("action");
    const std::string head = "Step " + arg("n") + " of " + arg("automation") + ": ";
    const std::string when = arg("when").empty() ? "" : " (when " + arg("when") + ")";
    // An empty action stands for removing the step; the outline diff writes such calls for steps
    // beyond the end of the new list. This must come before the action comparisons, or the last
    // return would give a head with nothing after it.
    if (action.empty()) return "Take out step " + arg("n") + " of " + arg("automation");
    if (action == "update") return head + "set " + values() + when;
    if (action == "create") return head + "create a " + arg("entity") + " with " + values() + when;
    if (action == "notify") return head + "tell Home \"" + arg("message") + "\"" + when;
    if (action == "ask") {
      return head + "ask \"" + arg("message") + "\" and stop if refused" + when;
    }
    if (action == "wait") return head + "wait " + arg("wait") + when;
    return head + action;
  }

  // Shows a note's first line only, with an ellipsis inside the quotes when more lines follow:
  // "Call first\nThen mail" is quoted as "Call first …". An empty note means the comment is taken
  // off.
  std::string setNote() const {
    const std::string note = arg("note");
    if (note.empty()) return "Take the comment off " + arg("name");
    const std::size_t cut = note.find('\n');
    if (cut == std::string::npos) return "Comment on " + arg("name") + ": \"" + note + "\"";
    return "Comment on " + arg("name") + ": \"" + note.substr(0, cut) + " …\"";
  }

  // Lists the arguments as they came, in the form op(key: value, key: value), so a call without a
  // sentence of its own still shows its content.
  std::string generic() const {
    Texts parts;
    for (const auto& [key, value] : _args.items()) parts.push_back(key + ": " + plain(value));
    return std::string(_op) + "(" + detail::join(parts, ", ") + ")";
  }

 private:
  const AppModel& _model;
  std::string_view _op;
  Json _args;
};

}  // namespace

namespace detail::sentences {

// These wrappers share one signature, the form in which describeOp calls a sentence function; the
// Sentence each one makes is gone once the text is returned.
std::string setEntity(const OpSentence& s) { return Sentence(s).setEntity(); }
std::string setField(const OpSentence& s) { return Sentence(s).setField(); }
std::string setRef(const OpSentence& s) { return Sentence(s).setRef(); }
std::string setLines(const OpSentence& s) { return Sentence(s).setLines(); }
std::string setNote(const OpSentence& s) { return Sentence(s).setNote(); }
std::string rename(const OpSentence& s) { return Sentence(s).rename(); }
std::string remove(const OpSentence& s) { return Sentence(s).remove(); }
std::string setStates(const OpSentence& s) { return Sentence(s).setStates(); }
std::string setTransition(const OpSentence& s) { return Sentence(s).setTransition(); }
std::string setFormula(const OpSentence& s) { return Sentence(s).setFormula(); }
std::string setRule(const OpSentence& s) { return Sentence(s).setRule(); }
std::string setList(const OpSentence& s) { return Sentence(s).setList(); }
std::string setView(const OpSentence& s) { return Sentence(s).setView(); }
std::string setSummary(const OpSentence& s) { return Sentence(s).setSummary(); }
std::string setAutomation(const OpSentence& s) { return Sentence(s).setAutomation(); }
std::string setStep(const OpSentence& s) { return Sentence(s).setStep(); }
std::string generic(const OpSentence& s) { return Sentence(s).generic(); }

}  // namespace detail::sentences

std::string describeOp(const AppModel& model, std::string_view op, const base::Json& args) {
  const OpSentence call{model, op, args};
  const OpName name = opName(op);
  // Tested before the table lookup, which goes by the id of a known operation.
  if (!name.isKnown()) return detail::sentences::generic(call);
  const Description::Function sentence = operation(name.id()).describe.function();
  return sentence != nullptr ? sentence(call) : detail::sentences::generic(call);
}

}  // namespace corvanta
