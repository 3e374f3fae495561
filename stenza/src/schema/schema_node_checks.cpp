// Structural checks of the nodes of a definition: ids, types, configs,
// retry objects, compensation references and SUBWORKFLOW settings.

#include <map>
#include <set>

#include <fmt/format.h>

#include "schema/schema_checks.h"
#include "stenza/definition_schema_validator.h"
#include "stenza/duration_text.h"
#include "stenza/value_text.h"

namespace stenza::detail {
namespace {

using CompensationMap = std::map<std::string, std::string, std::less<>>;

// What the checks of one node share. Apart from path, the members are references, so a scope must
// not outlive the document, the compensation map, the findings list or the loop step in
// checkSchemaNodes that builds it.
struct NodeScope {
  const std::string& id;
  std::string path;
  const base::Json& nodes;
  const CompensationMap& compensations;
  ValidationFindings& out;
};

// A valid duration in milliseconds, or nullopt after reporting the problem.
std::optional<std::int64_t> checkDuration(const NodeScope& node, const base::Json& value,
                                          const std::string& path) {
  // A number is taken as milliseconds already, while a string has to parse as a duration: "PT1S"
  // gives 1000. Both failures below use the same code but different messages, for unreadable text
  // and for a wrong JSON type.
  if (value.is_number()) return integerValue(value);
  if (value.is_string()) {
    if (auto parsed = parseDurationText(value.get_ref<const std::string&>())) {
      return parsed->count();
    }
    addFinding(node.out, "schema.bad-duration", path,
               fmt::format("Duration \"{}\" at {} is not a recognised ISO-8601 form (e.g. PT1S, "
                           "PT30S, PT5M).",
                           value.get_ref<const std::string&>(), path));
    return std::nullopt;
  }
  addFinding(node.out, "schema.bad-duration", path,
             fmt::format("Duration at {} must be an ISO-8601 string (e.g. \"PT1S\") or millisecond "
                         "number.",
                         path));
  return std::nullopt;
}

void checkAttemptsAndBackoff(const NodeScope& node, const base::Json& retry,
                             const std::string& path) {
  const auto* attempts = presentMember(retry, "maxAttempts");
  // The type test comes first so that integerValue is given a number. A count of 0 is reported as
  // too small, 1 passes, and a missing or non-numeric count gets the other code.
  if (attempts == nullptr || !attempts->is_number()) {
    addFinding(
        node.out, "schema.retry-missing-attempts", path + "/maxAttempts",
        fmt::format("Node \"{}\" retry.maxAttempts is required and must be a number.", node.id));
  } else if (integerValue(*attempts) < 1) {
    addFinding(node.out, "schema.retry-bad-attempts", path + "/maxAttempts",
               fmt::format("Node \"{}\" retry.maxAttempts must be >= 1 (got {}).", node.id,
                           valueText(*attempts)));
  }
  const auto* backoff = presentMember(retry, "backoff");
  // Backoff is optional, so null is tested apart: absent passes, and a present value must be
  // exactly one of the three words, case included.
  bool knownBackoff = backoff != nullptr && backoff->is_string() &&
                      (*backoff == "constant" || *backoff == "linear" || *backoff == "exponential");
  if (backoff != nullptr && !knownBackoff) {
    addFinding(node.out, "schema.retry-bad-backoff", path + "/backoff",
               fmt::format("Node \"{}\" retry.backoff \"{}\" must be one of: constant, linear, "
                           "exponential.",
                           node.id, valueText(*backoff)));
  }
}

void checkRetry(const NodeScope& node, const base::Json& retry) {
  auto path = node.path + "/retry";
  // The members below can be read only from an object, so any other value ends the retry check
  // here.
  if (!retry.is_object()) {
    addFinding(node.out, "schema.retry-not-object", path,
               fmt::format("Node \"{}\" retry must be an object if present.", node.id));
    return;
  }
  checkAttemptsAndBackoff(node, retry, path);
  // These stay empty when a delay is absent or was already reported by checkDuration, which keeps
  // a bad value out of the order comparison.
  std::optional<std::int64_t> initial;
  std::optional<std::int64_t> maximum;
  if (const auto* value = presentMember(retry, "initialDelay")) {
    initial = checkDuration(node, *value, path + "/initialDelay");
  }
  if (const auto* value = presentMember(retry, "maxDelay")) {
    maximum = checkDuration(node, *value, path + "/maxDelay");
  }
  // Compares only when both delays are known; equal values pass. An initialDelay of "PT5M" is
  // 300000, so a maxDelay of 1000 is reported. The path is that of the retry object because the
  // problem lies between two members.
  if (initial && maximum && *maximum < *initial) {
    addFinding(node.out, "schema.retry-delay-order", path,
               fmt::format("Node \"{}\" retry.initialDelay must be <= retry.maxDelay.", node.id));
  }
  const auto* retryable = presentMember(retry, "retryable");
  if (retryable != nullptr && !retryable->is_array()) {
    addFinding(node.out, "schema.retry-bad-retryable", path + "/retryable",
               fmt::format("Node \"{}\" retry.retryable must be an array of strings if present.",
                           node.id));
  }
}

// Reports at most one problem, tested from the most basic up: the value is a non-empty string,
// names an existing node, is not the node itself, and does not name a node that has its own
// compensation. Each step relies on the one before it.
void checkCompensation(const NodeScope& node, const base::Json& value) {
  auto path = node.path + "/compensation";
  if (!isNonEmptyText(&value)) {
    addFinding(node.out, "schema.compensation-bad-ref", path,
               fmt::format("Node \"{}\" compensation must be a non-empty string id.", node.id));
    return;
  }
  const auto& target = value.get_ref<const std::string&>();
  if (!node.nodes.contains(target)) {
    addFinding(
        node.out, "schema.compensation-unknown-ref", path,
        fmt::format("Node \"{}\" compensation references unknown node \"{}\".", node.id, target));
    return;
  }
  // Must come before the second-order test. A node naming itself is also in the compensations map,
  // so it would otherwise be reported as a compensation that declares a compensation.
  if (target == node.id) {
    addFinding(node.out, "schema.compensation-self-ref", path,
               fmt::format("Node \"{}\" cannot be its own compensation.", node.id));
    return;
  }
  // The map holds nodes with a non-empty string compensation. If a names b and b names c, the
  // finding lands on a, since its target b is in the map.
  if (node.compensations.contains(target)) {
    addFinding(
        node.out, "schema.compensation-second-order", path,
        fmt::format("Compensation node \"{}\" must not itself declare a compensation.", target));
  }
}

void checkSubworkflow(const NodeScope& node, const base::Json& value) {
  // A static object gives the reference below something lasting to bind to when config is absent
  // or not an object. The missing workflow reference is then reported by the ordinary path,
  // without a special case.
  static const base::Json kEmpty = base::Json::object();
  const auto* configMember = presentMember(value, "config");
  const auto& config =
      configMember != nullptr && configMember->is_object() ? *configMember : kEmpty;
  auto path = node.path + "/config";
  if (!isNonEmptyText(presentMember(config, "workflow"))) {
    addFinding(
        node.out, "schema.subworkflow-missing-ref", path + "/workflow",
        fmt::format("SUBWORKFLOW node \"{}\" requires a non-empty string \"config.workflow\" "
                    "referencing a registered workflow name or id.",
                    node.id));
  }
  // Inputs are optional and only their outer shape is checked; the values inside are left alone.
  const auto* inputs = presentMember(config, "inputs");
  if (inputs != nullptr && !inputs->is_object()) {
    addFinding(node.out, "schema.subworkflow-bad-inputs", path + "/inputs",
               fmt::format("SUBWORKFLOW node \"{}\" config.inputs must be an object if present.",
                           node.id));
  }
  const auto* outputs = presentMember(config, "outputs");
  if (outputs == nullptr) return;
  if (!outputs->is_object()) {
    addFinding(node.out, "schema.subworkflow-bad-outputs", path + "/outputs",
               fmt::format("SUBWORKFLOW node \"{}\" config.outputs must be an object if present.",
                           node.id));
    return;
  }
  for (const auto& [key, template_] : outputs->items()) {
    // A null value is accepted along with strings. Each other value gets its own finding under its
    // key, so one bad entry does not hide the next.
    if (template_.is_null() || template_.is_string()) continue;
    addFinding(node.out, "schema.subworkflow-bad-outputs-value", path + "/outputs/" + key,
               fmt::format("SUBWORKFLOW node \"{}\" config.outputs.{} must be a template string.",
                           node.id, key));
  }
}

// Runs the checks for one node. A bad id is reported without stopping, since the body can still be
// examined, but a body that is not an object ends the check because the rest reads its members.
void checkNode(const NodeScope& node, const base::Json& value) {
  if (!isIdentifier(node.id)) {
    addFinding(node.out, "schema.bad-node-id", node.path,
               fmt::format("Node id \"{}\" does not match identifier pattern.", node.id),
               "Use letters, digits, and underscores; start with a letter or underscore; max 64 "
               "chars.");
  }
  if (!value.is_object()) {
    addFinding(node.out, "schema.node-not-object", node.path,
               fmt::format("Node \"{}\" must be an object.", node.id));
    return;
  }
  const auto* type = presentMember(value, "type");
  if (!isNonEmptyText(type)) {
    addFinding(node.out, "schema.node-missing-type", node.path + "/type",
               fmt::format("Node \"{}\" is missing required string field \"type\".", node.id));
  }
  const auto* config = presentMember(value, "config");
  // Applies to nodes of every type. A SUBWORKFLOW node with a config of the wrong shape therefore
  // gets this finding and also the missing workflow reference from checkSubworkflow.
  if (config != nullptr && !config->is_object()) {
    addFinding(node.out, "schema.node-bad-config", node.path + "/config",
               fmt::format("Node \"{}\" config must be an object if present.", node.id));
  }
  if (const auto* retry = presentMember(value, "retry")) checkRetry(node, *retry);
  if (const auto* compensation = presentMember(value, "compensation")) {
    checkCompensation(node, *compensation);
  }
  // The string test guards against a type of another kind, which was reported above. Other type
  // names are not judged here, so an unfamiliar one passes this check.
  if (type != nullptr && type->is_string() && *type == "SUBWORKFLOW") checkSubworkflow(node, value);
}

// Keeps compensation nodes off the ordinary edges. If node pay names refund as its compensation,
// an edge from pay to refund is reported at its "to", and an edge from refund to anything at its
// "from"; an edge joining two compensation nodes gives two findings.
void checkCompensationEdges(const base::Json& document, const CompensationMap& compensations,
                            ValidationFindings& out) {
  std::set<std::string, std::less<>> targets;
  // Two nodes may name the same compensation; the set folds them into one target, so an edge end
  // is not reported twice.
  for (const auto& [id, target] : compensations) targets.insert(target);
  const auto* edges = presentMember(document, "edges");
  if (edges == nullptr || !edges->is_array()) return;
  for (std::size_t i = 0; i < edges->size(); ++i) {
    const auto& edge = (*edges)[i];
    // Malformed edges are passed over silently here because checkEdges reports their shape.
    if (!edge.is_object()) continue;
    const auto* from = presentMember(edge, "from");
    if (from != nullptr && from->is_string() &&
        targets.contains(from->get_ref<const std::string&>())) {
      addFinding(out, "schema.compensation-on-forward-path", fmt::format("/edges/{}/from", i),
                 fmt::format("Compensation node \"{}\" must not have outgoing forward edges.",
                             from->get_ref<const std::string&>()));
    }
    const auto* to = presentMember(edge, "to");
    if (to != nullptr && to->is_string() && targets.contains(to->get_ref<const std::string&>())) {
      addFinding(out, "schema.compensation-on-forward-path", fmt::format("/edges/{}/to", i),
                 fmt::format("Compensation node \"{}\" must not have incoming forward edges.",
                             to->get_ref<const std::string&>()));
    }
  }
}

}  // namespace

// Entry point for the node checks. A missing, wrongly shaped or empty nodes member gives one
// finding and stops, so the compensation edge check does not run either.
void checkSchemaNodes(const base::Json& document, ValidationFindings& out) {
  const auto* nodes = presentMember(document, "nodes");
  if (nodes == nullptr || !nodes->is_object()) {
    addFinding(out, "schema.nodes-not-object", "/nodes",
               "nodes is required and must be an object keyed by node id.");
    return;
  }
  if (nodes->empty()) {
    addFinding(out, "schema.empty-nodes", "/nodes", "A workflow must have at least one node.");
    return;
  }
  // This pass has to finish before any node is checked, since checkCompensation asks whether the
  // target declares a compensation, and the target may come later in the iteration. Malformed
  // values are left out of the map and reported when their node is checked.
  CompensationMap compensations;
  for (const auto& [id, value] : nodes->items()) {
    const auto* compensation = presentMember(value, "compensation");
    if (isNonEmptyText(compensation)) compensations.emplace(id, compensation->get<std::string>());
  }
  for (const auto& [id, value] : nodes->items()) {
    NodeScope scope{id, "/nodes/" + id, *nodes, compensations, out};
    checkNode(scope, value);
  }
  // Runs once, after the nodes, because it walks the edges of the whole document.
  checkCompensationEdges(document, compensations, out);
}

}  // namespace stenza::detail
