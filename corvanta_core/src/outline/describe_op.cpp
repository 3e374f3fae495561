#include "corvanta_core/outline/describe_op.h"

#include "corvanta_core/outline/help.h"
#include "corvanta_core/types.h"
#include "outline/text_helpers.h"

namespace corvanta {
namespace {

using base::Json;
using Texts = std::vector<std::string>;

// A value in its plain text form: true and false as words, a list as its
// items between square brackets.
std::string plain(const Json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_array()) {
    Texts items;
    for (const Json& item : value) items.push_back(plain(item));
    return "[" + detail::join(items, ", ") + "]";
  }
  return base::dumpCompact(value);
}

class Sentence {
 public:
  Sentence(const AppModel& model, std::string_view op, const Json& args)
      : _model(model), _op(op), _args(args.is_object() ? args : Json::object()) {}

  std::string text() const {
    if (_op == "set_entity") return setEntity();
    if (_op == "set_field") return setField();
    if (_op == "set_ref") return setRef();
    if (_op == "set_lines") return "Give " + arg("entity") + " line items: " + arg("child");
    if (_op == "set_formula") {
      return "Compute " + arg("entity") + "." + arg("name") + " = " + arg("formula");
    }
    if (_op == "set_states") {
      return "Give " + arg("entity") + " a status: " + detail::join(list("states"), " > ");
    }
    if (_op == "set_transition") return setTransition();
    if (_op == "set_rule") {
      return "Check " + arg("entity") + " on every save: " + arg("check") + ", else \"" +
             arg("message") + "\"";
    }
    if (_op == "set_list") return setList();
    if (_op == "set_view") return setView();
    if (_op == "set_summary") return setSummary();
    if (_op == "set_automation") return setAutomation();
    if (_op == "set_step") return setStep();
    if (_op == "rename") return "Rename " + arg("name") + " to " + arg("new_name");
    if (_op == "remove") return "Remove " + arg("name") + " (kept in the archive)";
    if (_op == "set_note") return setNote();
    return generic();
  }

 private:
  const Json* find(const char* key) const {
    auto found = _args.find(key);
    return found == _args.end() ? nullptr : &*found;
  }
  std::string arg(const char* key) const {
    const Json* value = find(key);
    return value ? plain(*value) : "";
  }
  bool flag(const char* key) const {
    const Json* value = find(key);
    return value && value->is_boolean() && value->get<bool>();
  }
  Texts list(const char* key) const {
    const Json* value = find(key);
    if (!value || value->is_null()) return {};
    if (!value->is_array()) return {plain(*value)};
    Texts items;
    for (const Json& item : *value) items.push_back(plain(item));
    return items;
  }
  std::string required() const { return flag("required") ? ", required" : ""; }
  const Entity* entity() const { return _model.entity(arg("entity")); }

  std::string setEntity() const {
    const std::string name = arg("name");
    const std::string kind = arg("kind");
    std::string help = kind;
    if (auto text = keywordHelp(kind)) {
      help = std::string(detail::trimmed(text->substr(text->rfind(':') + 1)));
    }
    if (_model.entity(name)) return "Make " + name + " a " + kind + " (" + help + ")";
    return "New entity " + name + ", a " + kind + " (" + help + ")";
  }

  std::string fieldWhat() const {
    const Json* options = find("options");
    const std::string word = arg("type");
    const TypeWord type = options && !options->is_null() ? TypeWord(FieldType::Choice)
                          : word.empty()                 ? TypeWord(FieldType::Text)
                                                         : typeFromWord(word);
    if (type == FieldType::Choice) return "one of " + detail::join(list("options"), ", ");
    if (auto help = typeWordHelp(type.text())) return std::string(*help);
    return type.str();
  }

  std::string setField() const {
    const Entity* owner = entity();
    const std::string path = arg("entity") + "." + arg("name");
    if (owner && owner->field(arg("name"))) {
      return "Change " + path + " to " + fieldWhat() + required();
    }
    return "Add " + path + ": " + fieldWhat() + required();
  }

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
    if (known && known->paused != paused && known->whenText.value_or("") == arg("when") &&
        arg("on") == known->on) {
      return (paused ? "Turn off automation " : "Turn on automation ") + path;
    }
    std::string text = (known ? "Change automation " : "New automation ") + path + ": " + trigger();
    if (!arg("when").empty()) text += ", for those where " + arg("when");
    if (paused) text += " (off)";
    return text;
  }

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

  std::string setNote() const {
    const std::string note = arg("note");
    if (note.empty()) return "Take the comment off " + arg("name");
    const std::size_t cut = note.find('\n');
    if (cut == std::string::npos) return "Comment on " + arg("name") + ": \"" + note + "\"";
    return "Comment on " + arg("name") + ": \"" + note.substr(0, cut) + " …\"";
  }

  std::string generic() const {
    Texts parts;
    for (const auto& [key, value] : _args.items()) parts.push_back(key + ": " + plain(value));
    return std::string(_op) + "(" + detail::join(parts, ", ") + ")";
  }

  const AppModel& _model;
  std::string_view _op;
  Json _args;
};

}  // namespace

std::string describeOp(const AppModel& model, std::string_view op, const base::Json& args) {
  return Sentence(model, op, args).text();
}

}  // namespace corvanta
