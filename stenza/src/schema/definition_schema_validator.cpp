/*
 * Checks the structure of a workflow definition document and collects the problems as findings
 * instead of throwing at the first one. validate runs one check per top-level member over the same
 * document, and each appends to a shared list; the node checks are called through
 * detail::checkSchemaNodes. A finding carries a stable code, a slash-separated path to the
 * offending place, a message and sometimes a remedy. An empty list means that no check had
 * anything to report.
 */
#include "stenza/definition_schema_validator.h"

#include <fmt/format.h>

#include "base/text.h"
#include "schema/schema_checks.h"
#include "stenza/value_text.h"

namespace stenza {
namespace detail {

// Used by the checks here and by the node checks. The strings are taken by value and moved into
// the list, which therefore keeps the order of the calls.
void addFinding(ValidationFindings& out, std::string code, std::string path, std::string message,
                std::optional<std::string> remedy) {
  out.push_back({std::move(code), std::move(path), std::move(message), std::move(remedy)});
}

}  // namespace detail

namespace {

using detail::addFinding;
using detail::isTextIn;
using detail::presentMember;

void checkVersion(const base::Json& document, ValidationFindings& out) {
  const auto* version = presentMember(document, "schemaVersion");
  if (version == nullptr) {
    addFinding(out, "schema.missing-version", "/schemaVersion", "schemaVersion is required.",
               "Set \"schemaVersion\": \"1.0\".");
    return;
  }
  // The accepted versions are spelled out both in this test and in the message, so a new one has
  // to be added to both.
  if (!isTextIn(version, {"1.0", "1.1"})) {
    addFinding(out, "schema.version-mismatch", "/schemaVersion",
               fmt::format("schemaVersion \"{}\" is not supported (expected one of: 1.0, 1.1).",
                           valueText(*version)));
  }
}

void checkName(const base::Json& document, ValidationFindings& out) {
  const auto* name = presentMember(document, "name");
  // Leaving early here matters: the length check below takes a string reference, which needs a
  // member known to be a string.
  if (!detail::isNonEmptyText(name)) {
    addFinding(out, "schema.missing-name", "/name",
               "name is required and must be a non-empty string.");
    return;
  }
  // The limit is in code points, so 200 accented letters pass even though they take more than 200
  // bytes.
  if (base::codePointCount(name->get_ref<const std::string&>()) > 200) {
    addFinding(out, "schema.name-too-long", "/name", "name must be 200 characters or fewer.");
  }
}

void checkStatus(const base::Json& document, ValidationFindings& out) {
  const auto* status = presentMember(document, "status");
  // An absent status is accepted; a present one must be one of the three words.
  if (status != nullptr && !isTextIn(status, {"active", "inactive", "draft"})) {
    addFinding(
        out, "schema.bad-status", "/status",
        fmt::format("status \"{}\" is not one of active, inactive, draft.", valueText(*status)));
  }
}

// Looks at shape alone: whether "from" and "to" name existing nodes is not tested here. Absent
// edges are accepted.
void checkEdges(const base::Json& document, ValidationFindings& out) {
  const auto* edges = presentMember(document, "edges");
  if (edges == nullptr) return;
  if (!edges->is_array()) {
    addFinding(out, "schema.edges-not-array", "/edges", "edges must be an array.");
    return;
  }
  // An entry that is not an object gets one finding and is skipped, while an object can collect
  // three. For example, {"handle": 5} at index 2 is reported at /edges/2/from, /edges/2/to and
  // /edges/2/handle.
  for (std::size_t i = 0; i < edges->size(); ++i) {
    const auto& edge = (*edges)[i];
    auto path = fmt::format("/edges/{}", i);
    if (!edge.is_object()) {
      addFinding(out, "schema.edge-not-object", path,
                 fmt::format("edges[{}] must be an object.", i));
      continue;
    }
    const auto* from = presentMember(edge, "from");
    if (from == nullptr || !from->is_string()) {
      addFinding(out, "schema.edge-missing-from", path + "/from",
                 fmt::format("edges[{}] is missing required string field \"from\".", i));
    }
    const auto* to = presentMember(edge, "to");
    if (to == nullptr || !to->is_string()) {
      addFinding(out, "schema.edge-missing-to", path + "/to",
                 fmt::format("edges[{}] is missing required string field \"to\".", i));
    }
    const auto* handle = presentMember(edge, "handle");
    if (handle != nullptr && !handle->is_string()) {
      addFinding(out, "schema.edge-bad-handle", path + "/handle",
                 fmt::format("edges[{}].handle must be a string if present.", i));
    }
  }
}

void checkInputs(const base::Json& document, ValidationFindings& out) {
  const auto* inputs = presentMember(document, "inputs");
  if (inputs == nullptr) return;
  if (!inputs->is_array()) {
    addFinding(out, "schema.inputs-not-array", "/inputs", "inputs must be an array.");
    return;
  }
  for (std::size_t i = 0; i < inputs->size(); ++i) {
    const auto& input = (*inputs)[i];
    auto path = fmt::format("/inputs/{}", i);
    if (!input.is_object()) {
      addFinding(out, "schema.input-not-object", path,
                 fmt::format("inputs[{}] must be an object.", i));
      continue;
    }
    const auto* name = presentMember(input, "name");
    // The tests must stay in this order, since the string reference for isIdentifier is valid only
    // after the null and type tests. The message shows an absent name as null.
    if (name == nullptr || !name->is_string() ||
        !isIdentifier(name->get_ref<const std::string&>())) {
      addFinding(out, "schema.input-bad-name", path + "/name",
                 fmt::format("inputs[{}].name \"{}\" is required and must match the identifier "
                             "pattern.",
                             i, name == nullptr ? std::string("null") : valueText(*name)));
    }
    const auto* type = presentMember(input, "type");
    // Any string is accepted as a type; the word itself is not compared with a list.
    if (type == nullptr || !type->is_string()) {
      addFinding(out, "schema.input-missing-type", path + "/type",
                 fmt::format("inputs[{}].type is required.", i));
    }
  }
}

void checkOutputs(const base::Json& document, ValidationFindings& out) {
  const auto* outputs = presentMember(document, "outputs");
  if (outputs == nullptr) return;
  if (!outputs->is_array()) {
    addFinding(out, "schema.outputs-not-array", "/outputs", "outputs must be an array.");
    return;
  }
  for (std::size_t i = 0; i < outputs->size(); ++i) {
    const auto& output = (*outputs)[i];
    auto path = fmt::format("/outputs/{}", i);
    if (!output.is_object()) {
      addFinding(out, "schema.output-not-object", path,
                 fmt::format("outputs[{}] must be an object.", i));
      continue;
    }
    const auto* name = presentMember(output, "name");
    // An output name has only to be a string, unlike an input name, which must also pass
    // isIdentifier.
    if (name == nullptr || !name->is_string()) {
      addFinding(out, "schema.output-missing-name", path + "/name",
                 fmt::format("outputs[{}].name is required.", i));
    }
    const auto* from = presentMember(output, "from");
    if (from == nullptr || !from->is_string()) {
      addFinding(out, "schema.output-missing-from", path + "/from",
                 fmt::format("outputs[{}].from is required.", i));
    }
  }
}

}  // namespace

// Accepts 1 to 64 ASCII letters, digits and underscores that do not start with a digit: "_a1"
// passes, while "1a" and "a-b" do not. size() counts bytes, which equals characters for accepted
// text because a non-ASCII byte fails the loop. Node ids and workflow input names both depend on
// this rule.
bool isIdentifier(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  auto isWordChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  if (text[0] >= '0' && text[0] <= '9') return false;
  for (char c : text) {
    if (!isWordChar(c)) return false;
  }
  return true;
}

ValidationFindings DefinitionSchemaValidator::validate(const base::Json& document) const {
  ValidationFindings out;
  // The checks below read members of an object, so any other root ends validation with this single
  // finding, whose empty path stands for the whole document.
  if (!document.is_object()) {
    addFinding(out, "schema.root-not-object", "", "WorkflowDefinition root must be a JSON object.");
    return out;
  }
  // No check depends on the result of an earlier one, so a bad version does not hide a bad edge.
  // The call order sets the order of the findings.
  checkVersion(document, out);
  checkName(document, out);
  checkStatus(document, out);
  detail::checkSchemaNodes(document, out);
  checkEdges(document, out);
  checkInputs(document, out);
  checkOutputs(document, out);
  return out;
}

}  // namespace stenza
