/*
 * Writes a stored formula tree back as formula text, with the ids in its paths replaced by the
 * names the model gives. renderFormula starts at the root, render picks a writer by node kind, and
 * calls and operators come back to render for their operands. A part that cannot be read, or a
 * field the model does not have, becomes "?" instead of an error; nesting past the limit does
 * throw.
 */
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "corvanta_core/formula/formula_error.h"
#include "corvanta_core/formula/tree.h"
#include "corvanta_core/formula/upkeep.h"
#include "corvanta_core/naming.h"
#include "number_text.h"

namespace corvanta {

namespace {

using base::Json;

// A higher number binds tighter. An unknown operator gets 0, so it is put in parentheses under any
// operator listed here.
int precedence(const std::string& op) {
  if (op == "or") return 1;
  if (op == "and") return 2;
  if (op == "not") return 3;
  if (op == "=" || op == "!=" || op == "<" || op == "<=" || op == ">" || op == ">=") return 4;
  if (op == "+" || op == "-") return 5;
  if (op == "*" || op == "/") return 6;
  if (op == "neg") return 7;
  return 0;
}

class Renderer {
 public:
  explicit Renderer(const AppModel& model) : _model(model) {}

  std::string render(const Entity& entity, const Json& node, int depth) {
    // The root has depth 0 and the limit itself is still allowed. operation passes its depth on
    // unchanged because operand adds the one level.
    if (depth > kMaxFormulaDepth) throw FormulaError(kNestedTooDeeply);
    const FormulaNode view(node);
    switch (view.kind()) {
      case NodeKind::Num:
        return number(view.value());
      case NodeKind::Bool:
        return view.value() == true ? "true" : "false";
      case NodeKind::Str:
        return detail::quotedLiteral(view.text() ? *view.text() : "");
      case NodeKind::Path:
        return view.segments() ? path(entity, *view.segments()) : "?";
      case NodeKind::Fn:
        return call(entity, view, depth);
      case NodeKind::Op:
        return operation(entity, view, depth);
      default:
        return "?";
    }
  }

 private:
  static std::string number(const Json& value) { return detail::numberText(value).value_or("?"); }

  // Follows the segments from home, each looked up on the entity the one before led to. A segment
  // "~f1" goes backwards along a link: it is written as the plural of the entity that owns field
  // f1, and the walk continues on that entity. One unreadable segment turns the whole path into
  // "?".
  std::string path(const Entity& home, const Json& segments) const {
    const Entity* current = &home;
    std::string out;
    for (const Json& segment : segments) {
      if (!segment.is_string()) return "?";
      std::string step = segment.get<std::string>();
      std::string name;
      if (step.starts_with("~")) {
        auto owner = ownerOfField(_model, step.substr(1));
        if (!owner) return "?";
        name = plural(owner->first->name);
        current = owner->first;
      } else {
        const Field* field = current->fieldById(step);
        if (!field) return "?";
        name = field->name;
        const Entity* target = field->target ? _model.entity(*field->target) : nullptr;
        if (target) current = target;
      }
      if (!out.empty()) out += ".";
      out += name;
    }
    return out;
  }

  std::string call(const Entity& entity, const FormulaNode& node, int depth) {
    std::string out = (node.function() ? *node.function() : "?") + "(";
    bool first = true;
    for (const Json& arg : node.args()) {
      if (!first) out += ", ";
      first = false;
      out += render(entity, arg, depth + 1);
    }
    return out + ")";
  }

  // Parentheses go where the operand would otherwise parse differently.
  std::string operand(const Entity& entity, const Json& child, const std::string& parent,
                      bool right, int depth) {
    std::string text = render(entity, child, depth + 1);
    const FormulaNode node(child);
    // Literals, paths and calls hold together by themselves; only operators can need parentheses.
    if (!node.is(NodeKind::Op)) return text;
    std::string op = node.op() ? *node.op() : "";
    int own = precedence(op);
    int outer = precedence(parent);
    // In (a+b)*c the sum has 5 under 6 and is wrapped; in a+b*c the product has 6 under 5 and is
    // not.
    bool wrap = own < outer;
    // Comparisons do not chain: a comparison inside another always keeps its parentheses.
    if (own == 4 && outer == 4) wrap = true;
    // Equal binding on the right: a-(b-c) and a+(b-c) differ from a-b-c and a+b-c.
    if (right && own == outer && (parent == "-" || parent == "/" || op != parent)) wrap = true;
    return wrap ? "(" + text + ")" : text;
  }

  std::string operation(const Entity& entity, const FormulaNode& node, int depth) {
    std::string op = node.op() ? *node.op() : "";
    const Json& args = node.args();
    if (op == "neg" || op == "not") {
      if (args.empty()) return "?";
      std::string inner = operand(entity, args[0], op, false, depth);
      return (op == "neg" ? "-" : "not ") + inner;
    }
    if (args.size() < 2) return "?";
    std::string left = operand(entity, args[0], op, false, depth);
    std::string right = operand(entity, args[1], op, true, depth);
    // Words need spaces to stay apart from their operands; symbols do not, so a sum reads a+b.
    if (op == "and" || op == "or") return left + " " + op + " " + right;
    return left + op + right;
  }

  const AppModel& _model;
};

}  // namespace

std::string renderFormula(const AppModel& model, const Entity& entity, const Json& tree) {
  return Renderer(model).render(entity, tree, 0);
}

}  // namespace corvanta
