/*
 * Expands a named pattern into the list of operation calls that set up an entity of that sort.
 * expandPattern picks the pattern and chains calls on a PatternCalls, which gathers them in order
 * and hands the list over at the end; nothing is carried out here. The order matters to whoever
 * runs the list: the entity comes first, and a field comes before the tune or formula that names
 * it.
 */
#include "corvanta_core/patterns.h"

#include <stdexcept>
#include <string>

namespace corvanta {
namespace {

using base::Json;

// Each method appends one call and returns the builder, so a pattern reads as a chain in the order
// of its calls.
class PatternCalls {
 public:
  PatternCalls(std::string_view entity, bool exists) : _entity(entity), _exists(exists) {}

  PatternCalls& entity(const char* kind) {
    Json args{{"name", _entity}};
    // The kind is sent just for a new entity; for one that exists the call carries its name alone.
    if (!_exists) args["kind"] = kind;
    return add("set_entity", std::move(args));
  }
  PatternCalls& field(const std::string& on, const char* name, const char* type) {
    return add("set_field", Json{{"entity", on}, {"name", name}, {"type", type}});
  }
  PatternCalls& tune(const std::string& target, const char* prop, const char* value) {
    return add("tune", Json{{"name", target}, {"prop", prop}, {"value", value}});
  }
  PatternCalls& formula(const std::string& on, const char* name, const char* formula) {
    return add("set_formula", Json{{"entity", on}, {"name", name}, {"formula", formula}});
  }
  PatternCalls& states(std::initializer_list<const char*> states) {
    Json list = Json::array();
    for (const char* state : states) list.push_back(state);
    return add("set_states", Json{{"entity", _entity}, {"states", std::move(list)}});
  }
  PatternCalls& add(const char* op, Json args) {
    _calls.push_back(OpCall{op, std::move(args)});
    return *this;
  }

  const std::string& name() const { return _entity; }
  std::string dot(const char* field) const { return _entity + "." + field; }
  // Moves the list out, so it has to be the last use of the builder.
  std::vector<OpCall> take() { return std::move(_calls); }

 private:
  std::string _entity;
  bool _exists;
  std::vector<OpCall> _calls;
};

// set_lines is given the entity alone, so the name built here must be the one that operation gives
// the lines: "order" leads to "order_line". The amount is set before the total that sums it.
void documentCalls(PatternCalls& calls) {
  const std::string& e = calls.name();
  const std::string line = e + "_line";
  calls.entity("document")
      .add("set_lines", Json{{"entity", e}})
      .field(line, "qty", "decimal")
      .tune(line + ".qty", "default", "1")
      .field(line, "unit_price", "money")
      .formula(line, "amount", "qty * unit_price")
      .formula(e, "total", "sum(lines.amount)")
      .states({"draft", "confirmed", "done"});
}

// Title and priority go through add because field() has no room for "required" or "options". The
// default "normal" has to stay one of the options.
void taskCalls(PatternCalls& calls) {
  const std::string& e = calls.name();
  calls.entity("document")
      .add("set_field",
           Json{{"entity", e}, {"name", "title"}, {"type", "text"}, {"required", true}})
      .tune(e, "title", "title")
      .field(e, "due_date", "date")
      .add("set_field", Json{{"entity", e},
                             {"name", "priority"},
                             {"type", "choice"},
                             {"options", Json::array({"low", "normal", "high"})}})
      .tune(calls.dot("priority"), "default", "normal")
      .states({"todo", "doing", "done"});
}

}  // namespace

// Names are matched exactly, case included, and an unknown one throws std::invalid_argument.
// "contact" gives five calls: the entity and four fields.
std::vector<OpCall> expandPattern(std::string_view pattern, std::string_view entityName,
                                  bool exists) {
  PatternCalls calls(entityName, exists);
  const std::string& e = calls.name();
  if (pattern == "contact") {
    calls.entity("master")
        .field(e, "phone", "phone")
        .field(e, "email", "email")
        .field(e, "address", "long_text")
        .field(e, "notes", "long_text");
  } else if (pattern == "catalog") {
    calls.entity("master")
        .field(e, "code", "text")
        .tune(calls.dot("code"), "unique", "true")
        .field(e, "unit_price", "money")
        .field(e, "active", "boolean")
        .tune(calls.dot("active"), "default", "true");
  } else if (pattern == "category") {
    calls.entity("master");
  } else if (pattern == "document") {
    documentCalls(calls);
  } else if (pattern == "task") {
    taskCalls(calls);
  } else if (pattern == "log") {
    calls.entity("log").field(e, "amount", "money").field(e, "note", "text");
  } else {
    throw std::invalid_argument("unknown pattern " + std::string(pattern));
  }
  return calls.take();
}

}  // namespace corvanta
