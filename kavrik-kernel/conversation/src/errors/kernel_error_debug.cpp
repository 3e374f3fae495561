// The debug form of KernelError, as log lines show it.
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kavrik_conversation/errors/kernel_error.h"
#include "kavrik_conversation/errors/text_rules.h"

namespace kavrik {
namespace {

// Declared ahead because the two types refer to each other. DebugNode can come first since a
// vector member accepts an element type that is still incomplete; DebugField holds a whole
// DebugNode and must follow.
struct DebugField;

// A value in the debug form: a leaf text, or a name with fields that are
// either named (shown in braces) or positional (shown in parentheses).
struct DebugNode {
  // The complete output of a leaf, or the name in front of the bracket when there are fields.
  std::string text;
  // Has no effect while fields is empty, as render returns the bare text before looking at it.
  bool named = false;
  std::vector<DebugField> fields;
};

// One field of a node; a positional field has no name.
struct DebugField {
  std::string name;
  DebugNode value;
};

DebugNode leaf(std::string text) { return DebugNode{std::move(text), false, {}}; }

// Wraps one value as name(value). The empty field name is what makes render leave out the label.
DebugNode tuple(std::string name, DebugNode value) {
  DebugNode node{std::move(name), false, {}};
  node.fields.push_back(DebugField{"", std::move(value)});
  return node;
}

DebugNode record(std::string name, std::vector<DebugField> fields) {
  return DebugNode{std::move(name), true, std::move(fields)};
}

// Writes a node and, by recursion, its fields. The compact form looks like Status { status: 404,
// body: "x" } or Http("x"). In the pretty form each field has its own line, four spaces deeper
// than its node, and ends in a comma, the last one included.
std::string render(const DebugNode& node, bool pretty, std::size_t indent) {
  if (node.fields.empty()) return node.text;
  const std::string open = node.named ? " {" : "(";
  const std::string close = node.named ? "}" : ")";
  std::string out = node.text + open;
  for (std::size_t i = 0; i < node.fields.size(); ++i) {
    const auto& [name, value] = node.fields[i];
    const std::string label = name.empty() ? "" : name + ": ";
    if (pretty) {
      // The child is given the deeper indent so that its closing bracket lines up with its label:
      // at indent 0 the fields start after 4 spaces, and those of a nested node after 8.
      out += "\n" + std::string(indent + 4, ' ') + label + render(value, true, indent + 4) + ",";
      continue;
    }
    // The first field follows the bracket, with a space only inside braces; later ones are set off
    // by a comma.
    out += (i == 0 ? (node.named ? " " : "") : ", ") + label + render(value, false, indent);
  }
  if (pretty) return out + "\n" + std::string(indent, ' ') + close;
  return out + (node.named ? " " : "") + close;
}

// Turns each alternative into a tree that render can lay out either way. Free texts go through
// quote_text, which escapes line feeds, so the compact form stays on one line. As with any
// visitor, a new alternative needs an overload here.
struct ToNode {
  DebugNode operator()(const KernelError::Io& e) const {
    return record(
        "Io",
        {{"path", leaf(detail::quote_text(e.path))},
         {"source", record("Os", {{"code", leaf(std::to_string(e.source.value()))},
                                  {"message", leaf(detail::quote_text(e.source.message()))}})}});
  }
  DebugNode operator()(const KernelError::Json& e) const {
    if (e.line == 0) return tuple("Json", tuple("Error", leaf(detail::quote_text(e.message))));
    // One ready-made leaf, so the position stays on the same line in the pretty form as well:
    // Json( and ) stand around Error("bad", line: 3, column: 7).
    return tuple("Json", leaf(fmt::format("Error({}, line: {}, column: {})",
                                          detail::quote_text(e.message), e.line, e.column)));
  }
  DebugNode operator()(const KernelError::Http& e) const {
    return tuple("Http", leaf(detail::quote_text(e.text)));
  }
  DebugNode operator()(const KernelError::Config& e) const {
    return tuple("Config", leaf(detail::quote_text(e.text)));
  }
  DebugNode operator()(const KernelError::Ollama& e) const {
    return tuple("Ollama", leaf(detail::quote_text(e.text)));
  }
  DebugNode operator()(const KernelError::Unreachable& e) const {
    return tuple("Unreachable", leaf(detail::quote_text(e.text)));
  }
  DebugNode operator()(const KernelError::Timeout& e) const {
    return record("Timeout", {{"mid_reply", leaf(e.mid_reply ? "true" : "false")}});
  }
  DebugNode operator()(const KernelError::Status& e) const {
    return record("Status", {{"status", leaf(std::to_string(e.status))},
                             {"body", leaf(detail::quote_text(e.body))}});
  }
  DebugNode operator()(const KernelError::Aborted& e) const {
    return tuple("Aborted", leaf(detail::quote_text(e.text)));
  }
  DebugNode operator()(const KernelError::ChildTerminated& e) const {
    return tuple("ChildTerminated", leaf(detail::quote_text(e.text)));
  }
  DebugNode operator()(const KernelError::SkillNotFound& e) const {
    return tuple("SkillNotFound", leaf(detail::quote_text(e.name)));
  }
  DebugNode operator()(const KernelError::SkillFormat& e) const {
    // The label is "reason" although the member is called text; ToolArgs does the same.
    return record("SkillFormat", {{"path", leaf(detail::quote_text(e.path))},
                                  {"reason", leaf(detail::quote_text(e.text))}});
  }
  DebugNode operator()(const KernelError::ToolArgs& e) const {
    return record("ToolArgs", {{"tool", leaf(detail::quote_text(e.tool))},
                               {"reason", leaf(detail::quote_text(e.text))}});
  }
  DebugNode operator()(const KernelError::UnknownTool& e) const {
    return tuple("UnknownTool", leaf(detail::quote_text(e.name)));
  }
  DebugNode operator()(const KernelError::Unimplemented& e) const {
    return tuple("Unimplemented", leaf(detail::quote_text(e.text)));
  }
};

}  // namespace

std::string KernelError::debug() const { return render(std::visit(ToNode{}, variant_), false, 0); }

// Uses the same tree as debug(), so the two forms differ in layout alone.
std::string KernelError::debug_pretty() const {
  return render(std::visit(ToNode{}, variant_), true, 0);
}

}  // namespace kavrik
