/*
 * Reads and builds formula trees, which are JSON objects: "k" holds the kind, "v" a value, "s"
 * path segments, "f" a function name, "o" an operator and "a" the arguments. The accessors answer
 * null or something empty when a member is absent or not of the type they need. The builders write
 * the same keys, so a key changed on one side must change on the other.
 */
#include "corvanta_core/formula/syntax.h"
#include "corvanta_core/formula/tree.h"

namespace corvanta {

using base::Json;

FormulaNode::FormulaNode(const Json& node) : _node(node) {
  const Json* kind = member("k");
  // Without a text in "k" the kind keeps its default, so even a non-object can be wrapped.
  if (kind != nullptr && kind->is_string()) {
    _kind = enumFromText<NodeKind>(kind->get_ref<const std::string&>());
  }
}

const Json* FormulaNode::member(const char* key) const {
  if (!_node.is_object()) return nullptr;
  auto it = _node.find(key);
  return it == _node.end() ? nullptr : &*it;
}

const Json& FormulaNode::value() const {
  // Static, because the returned reference must outlive the call when there is no "v".
  static const Json kNull;
  const Json* v = member("v");
  return v != nullptr ? *v : kNull;
}

const std::string* FormulaNode::text() const {
  const Json* v = member("v");
  return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

const Json* FormulaNode::segments() const {
  const Json* s = member("s");
  return s != nullptr && s->is_array() ? s : nullptr;
}

std::string FormulaNode::firstSegment() const {
  const Json* s = segments();
  if (s == nullptr || s->empty() || !(*s)[0].is_string()) return "";
  return (*s)[0].get<std::string>();
}

const std::string* FormulaNode::function() const {
  const Json* f = member("f");
  return f != nullptr && f->is_string() ? &f->get_ref<const std::string&>() : nullptr;
}

const std::string* FormulaNode::op() const {
  const Json* o = member("o");
  return o != nullptr && o->is_string() ? &o->get_ref<const std::string&>() : nullptr;
}

const Json* FormulaNode::argList() const {
  const Json* a = member("a");
  return a != nullptr && a->is_array() ? a : nullptr;
}

// Unlike argList(), this hides the difference between a missing list and an empty one, so loops
// need no null check.
const Json& FormulaNode::args() const {
  static const Json kNone = Json::array();
  const Json* a = argList();
  return a != nullptr ? *a : kNone;
}

NodeKind nodeKind(const Json& node) { return FormulaNode(node).kind(); }

namespace formula {
namespace {

Json node(NodeKind kind) { return Json{{"k", enumText(kind)}}; }

}  // namespace

Json num(std::int64_t value) {
  Json out = node(NodeKind::Num);
  out["v"] = value;
  return out;
}
Json num(double value) {
  Json out = node(NodeKind::Num);
  out["v"] = value;
  return out;
}
Json str(std::string value) {
  Json out = node(NodeKind::Str);
  out["v"] = std::move(value);
  return out;
}
Json boolean(bool value) {
  Json out = node(NodeKind::Bool);
  out["v"] = value;
  return out;
}
Json name(std::string written) {
  Json out = node(NodeKind::Name);
  out["v"] = std::move(written);
  return out;
}
Json path(std::vector<std::string> segments) {
  Json out = node(NodeKind::Path);
  out["s"] = std::move(segments);
  return out;
}
// args must be a JSON array: argList() treats anything else as missing, and the call would then
// read as having no arguments.
Json fn(std::string name, Json args) {
  Json out = node(NodeKind::Fn);
  out["f"] = std::move(name);
  out["a"] = std::move(args);
  return out;
}
Json op(std::string op, Json operands) {
  Json out = node(NodeKind::Op);
  out["o"] = std::move(op);
  out["a"] = std::move(operands);
  return out;
}

}  // namespace formula
}  // namespace corvanta
