// The debug form of KernelError, as log lines show it.
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kavrik_kernel/kernel_error.h"

namespace kavrik {
namespace {

// A value in the debug form: a leaf text, or a name with fields that are
// either named (shown in braces) or positional (shown in parentheses).
struct DebugNode {
  // A leaf's finished text, or the name written before the bracket. The form is told apart by
  // whether fields is empty, so a name without fields prints bare, with no brackets.
  std::string text;
  bool named = false;
  // The first of each pair is the label, left empty for a positional value, and render then writes
  // no colon.
  std::vector<std::pair<std::string, DebugNode>> fields;
};

DebugNode leaf(std::string text) { return DebugNode{std::move(text), false, {}}; }

// Puts text in double quotes and escapes what would break a log line: quotes, backslashes and
// control characters. Bytes from 0x80 up are copied unchanged, so UTF-8 text stays readable.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative
        // there, count as below 0x20 and be escaped.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

DebugNode tuple(std::string name, DebugNode value) {
  DebugNode node{std::move(name), false, {}};
  node.fields.emplace_back("", std::move(value));
  return node;
}

DebugNode record(std::string name, std::vector<std::pair<std::string, DebugNode>> fields) {
  return DebugNode{std::move(name), true, std::move(fields)};
}

// Writes a node and, by recursion, its fields. In the compact form a Status of 404 with body no
// gives Status { status: 404, body: "no" }. The pretty form puts each field on its own line, four
// spaces deeper and with a trailing comma.
std::string render(const DebugNode& node, bool pretty, std::size_t indent) {
  if (node.fields.empty()) return node.text;
  const std::string open = node.named ? " {" : "(";
  const std::string close = node.named ? "}" : ")";
  std::string out = node.text + open;
  for (std::size_t i = 0; i < node.fields.size(); ++i) {
    const auto& [name, value] = node.fields[i];
    const std::string label = name.empty() ? "" : name + ": ";
    if (pretty) {
      // The nested value gets the deeper indent, so its closing bracket lines up with its own
      // label. Its first line needs no indent because it follows the label.
      out += "\n" + std::string(indent + 4, ' ') + label + render(value, true, indent + 4) + ",";
      continue;
    }
    // Only named fields get a space inside the brackets, so a positional value sits tight, as in
    // Http("x").
    out += (i == 0 ? (node.named ? " " : "") : ", ") + label + render(value, false, indent);
  }
  if (pretty) return out + "\n" + std::string(indent, ' ') + close;
  return out + (node.named ? " " : "") + close;
}

// Visitor that turns each kind of error into a node tree, leaving the layout to render. std::visit
// needs a call operator that accepts every alternative, so a new kind without one does not
// compile.
struct ToNode {
  DebugNode operator()(const KernelError::Io& e) const {
    return record("Io",
                  {{"path", leaf(quoted(e.path))},
                   {"source", record("Os", {{"code", leaf(std::to_string(e.source.value()))},
                                            {"message", leaf(quoted(e.source.message()))}})}});
  }
  DebugNode operator()(const KernelError::Json& e) const {
    if (e.line == 0) return tuple("Json", tuple("Error", leaf(quoted(e.message))));
    // The position form is built as one leaf, for example Error("bad", line: 3, column: 7), so the
    // pretty form does not break it over several lines.
    return tuple("Json", leaf(fmt::format("Error({}, line: {}, column: {})", quoted(e.message),
                                          e.line, e.column)));
  }
  DebugNode operator()(const KernelError::Http& e) const {
    return tuple("Http", leaf(quoted(e.text)));
  }
  DebugNode operator()(const KernelError::Config& e) const {
    return tuple("Config", leaf(quoted(e.text)));
  }
  DebugNode operator()(const KernelError::Ollama& e) const {
    return tuple("Ollama", leaf(quoted(e.text)));
  }
  DebugNode operator()(const KernelError::Unreachable& e) const {
    return tuple("Unreachable", leaf(quoted(e.text)));
  }
  DebugNode operator()(const KernelError::Timeout& e) const {
    return record("Timeout", {{"mid_reply", leaf(e.mid_reply ? "true" : "false")}});
  }
  DebugNode operator()(const KernelError::Status& e) const {
    return record("Status",
                  {{"status", leaf(std::to_string(e.status))}, {"body", leaf(quoted(e.body))}});
  }
  DebugNode operator()(const KernelError::Aborted& e) const {
    return tuple("Aborted", leaf(quoted(e.text)));
  }
  DebugNode operator()(const KernelError::ChildTerminated& e) const {
    return tuple("ChildTerminated", leaf(quoted(e.text)));
  }
  DebugNode operator()(const KernelError::SkillNotFound& e) const {
    return tuple("SkillNotFound", leaf(quoted(e.name)));
  }
  DebugNode operator()(const KernelError::SkillFormat& e) const {
    return record("SkillFormat",
                  {{"path", leaf(quoted(e.path))}, {"reason", leaf(quoted(e.text))}});
  }
  DebugNode operator()(const KernelError::ToolArgs& e) const {
    return record("ToolArgs", {{"tool", leaf(quoted(e.tool))}, {"reason", leaf(quoted(e.text))}});
  }
  DebugNode operator()(const KernelError::UnknownTool& e) const {
    return tuple("UnknownTool", leaf(quoted(e.name)));
  }
  DebugNode operator()(const KernelError::Unimplemented& e) const {
    return tuple("Unimplemented", leaf(quoted(e.text)));
  }
};

}  // namespace

std::string KernelError::debug() const { return render(std::visit(ToNode{}, variant_), false, 0); }

// Same tree as debug, so the two forms differ only in white space and trailing commas.
std::string KernelError::debug_pretty() const {
  return render(std::visit(ToNode{}, variant_), true, 0);
}

}  // namespace kavrik
