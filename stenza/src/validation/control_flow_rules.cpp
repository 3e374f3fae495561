// Rule sets of the routing node types: BRANCH, FAN_OUT, SWITCH and LOOP.

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "stenza/builtin_node_rules.h"
#include "stenza/duration_text.h"
#include "stenza/value_text.h"
#include "validation/config_values.h"

namespace stenza {
namespace {

using detail::configValue;
using detail::presentMember;

// Branch counts beyond this are refused by the limit check alone; listing
// their handles one by one would only cost memory.
constexpr std::int64_t kMaxEnumeratedBranches = 4096;

// Handles count from 1: a count of 3 gives out_1, out_2 and out_3. Zero or a negative count gives
// an empty list, and a count above kMaxEnumeratedBranches is cut off there.
std::vector<std::string> fanOutHandles(std::int64_t count) {
  std::vector<std::string> handles;
  for (std::int64_t i = 1; i <= std::min(count, kMaxEnumeratedBranches); ++i) {
    handles.push_back("out_" + std::to_string(i));
  }
  return handles;
}

// The pointers lead into the node's own config, so they are valid only as long as the node is. A
// missing or non-array "cases" gives an empty list, and elements that are not objects are left
// out.
std::vector<const base::Json*> switchCases(const NodeDefinition& node) {
  std::vector<const base::Json*> cases;
  const auto* list = configValue(node, "cases");
  if (list == nullptr || !list->is_array()) return cases;
  for (const auto& element : *list) {
    if (element.is_object()) cases.push_back(&element);
  }
  return cases;
}

// Compares the handles the count calls for with those the edges use, in both directions. With a
// count of 3 and edges on out_1 and out_4, out_2 and out_3 are missing and out_4 is extra. Each
// direction yields at most one finding, which names all its handles.
void checkFanOutHandles(NodeValidationContext& context, std::int64_t count) {
  const auto& id = context.node().id;
  auto expected = fanOutHandles(count);
  auto outgoing = context.outgoingHandles();
  std::vector<std::string> missing;
  for (const auto& handle : expected) {
    if (!outgoing.contains(handle)) missing.push_back(handle);
  }
  // The order is textual, so out_10 is listed before out_2.
  std::sort(missing.begin(), missing.end());
  if (!missing.empty()) {
    context.error("fanout.missing-handles",
                  fmt::format("FAN_OUT \"{}\" declares {} branches but is missing handles: {}.", id,
                              count, fmt::join(missing, ", ")),
                  "/edges");
  }
  std::vector<std::string> extra;
  for (const auto& handle : outgoing) {
    if (std::find(expected.begin(), expected.end(), handle) == expected.end()) {
      extra.push_back(handle);
    }
  }
  if (!extra.empty()) {
    context.error(
        "fanout.extra-handles",
        fmt::format("FAN_OUT \"{}\" has unexpected handles: {}.", id, fmt::join(extra, ", ")),
        "/edges");
  }
}

}  // namespace

// One wired handle is enough; leaving the other unwired is allowed, and checkTerminal() in the
// graph validator treats it as a place where the run can end.
void BranchRules::validate(NodeValidationContext& context) const {
  const auto& id = context.node().id;
  auto outgoing = context.graph().outgoingEdges(id);
  if (outgoing.empty()) {
    context.error("branch.no-outgoing", "BRANCH node has no outgoing edges.", context.nodePath(),
                  "Provide at least one of the \"true\" / \"false\" handles.");
    return;
  }
  // Findings are per edge, so two edges with the same bad handle are reported twice.
  for (const auto& edge : outgoing) {
    if (edge.handle == "true" || edge.handle == "false") continue;
    context.error(
        "branch.bad-handle",
        fmt::format("BRANCH \"{}\" has edge with handle \"{}\"; must be one of \"true\" / "
                    "\"false\".",
                    id, edge.handle),
        "/edges");
  }
}

std::set<std::string> BranchRules::emittedHandles(const NodeDefinition&) const {
  return {"true", "false"};
}

void FanOutRules::validate(NodeValidationContext& context) const {
  const auto* branches = configValue(context.node(), "branches");
  bool numeric = branches != nullptr && branches->is_number();
  // integerValue() is called only on numbers; any other value leaves count at 0, and the numeric
  // flag keeps that 0 from being shown as if it had been configured.
  std::int64_t count = numeric ? integerValue(*branches) : 0;
  if (numeric && count >= 2) {
    // A count above both bounds skips the handle comparison and is left to the limit check below.
    // With a host limit of 100, a count of 120 gets both checks, while 5000 gets only the limit
    // finding.
    if (count <= std::max(kMaxEnumeratedBranches, context.limits().maxFanOutBranches)) {
      checkFanOutHandles(context, count);
    }
  } else {
    // The message shows what was found: 1 for a count of 1, null for an absent key, and the
    // value's text for anything that is not a number.
    std::string shown = numeric               ? std::to_string(count)
                        : branches == nullptr ? "null"
                                              : valueText(*branches);
    context.error("fanout.bad-branches",
                  fmt::format("FAN_OUT.branches must be an integer >= 2; got {}.", shown),
                  context.configPath("branches"));
  }
  if (numeric && count > context.limits().maxFanOutBranches) {
    context.overLimit("fanout.too-many-branches", "branches", count,
                      context.limits().maxFanOutBranches);
  }
}

// Does not insist on two branches as validate() does: a count of 1 gives just out_1. Without a
// numeric count the set is empty.
std::set<std::string> FanOutRules::emittedHandles(const NodeDefinition& node) const {
  const auto* branches = configValue(node, "branches");
  if (branches == nullptr || !branches->is_number()) return {};
  auto handles = fanOutHandles(integerValue(*branches));
  return {handles.begin(), handles.end()};
}

void SwitchRules::validate(NodeValidationContext& context) const {
  const auto& node = context.node();
  auto cases = switchCases(node);
  const auto* fallback = configValue(node, "default");
  // An empty default text counts as no default. The return skips the later checks, which would
  // have no case or handle to look at.
  if (cases.empty() && !detail::isNonEmptyText(fallback)) {
    context.error("switch.empty-cases",
                  "SWITCH has no cases and no default — the node would never route anywhere.",
                  context.configPath(), "Add at least one case, or supply a default handle.");
    return;
  }
  // Maps the text of a match value to the first case that has it. emplace() never overwrites, so
  // for the matches a, b, a, a both case 2 and case 3 are reported as duplicates of case 0. A case
  // without a match is entered under the empty text, so two such cases collide as well.
  std::map<std::string, std::size_t> firstCase;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const auto* match = presentMember(*cases[k], "match");
    std::string key = match == nullptr ? "" : valueText(*match);
    auto [it, inserted] = firstCase.emplace(key, k);
    if (inserted) continue;
    context.error("switch.duplicate-match",
                  fmt::format("SWITCH case match value \"{}\" duplicates case index {}; the second "
                              "case is unreachable.",
                              key, it->second),
                  context.configPath("cases") + "/" + std::to_string(k),
                  "Remove the duplicate, or change its match value.");
  }
  // A vector with a search, not a set, keeps the findings in the order of the cases with the
  // default last. A handle shared by several cases is entered once and so reported at most once.
  std::vector<std::string> declared;
  auto declare = [&declared](const base::Json* handle) {
    if (!detail::isNonEmptyText(handle)) return;
    const auto& text = handle->get_ref<const std::string&>();
    if (std::find(declared.begin(), declared.end(), text) == declared.end())
      declared.push_back(text);
  };
  for (const auto* entry : cases) declare(presentMember(*entry, "handle"));
  declare(fallback);
  auto outgoing = context.outgoingHandles();
  for (const auto& handle : declared) {
    if (outgoing.contains(handle)) continue;
    context.error(
        "switch.missing-handle-edge",
        fmt::format("SWITCH \"{}\" declares handle \"{}\" but no outgoing edge uses it; "
                    "that path terminates silently.",
                    node.id, handle),
        "/edges",
        fmt::format("Add an edge from \"{}\" with handle \"{}\", or remove the case if the "
                    "dead-end is intentional.",
                    node.id, handle));
  }
}

// Works from the config alone, whether or not an edge uses the handle; comparing this set with the
// wired handles is up to the caller.
std::set<std::string> SwitchRules::emittedHandles(const NodeDefinition& node) const {
  std::set<std::string> handles;
  for (const auto* entry : switchCases(node)) {
    const auto* handle = presentMember(*entry, "handle");
    if (handle != nullptr && handle->is_string()) handles.insert(handle->get<std::string>());
  }
  const auto* fallback = configValue(node, "default");
  if (fallback != nullptr && fallback->is_string()) handles.insert(fallback->get<std::string>());
  return handles;
}

// The checks are independent and none returns early, so one node can collect several findings.
// Each key is optional: absent or null passes.
void LoopRules::validate(NodeValidationContext& context) const {
  const auto& node = context.node();
  const auto& limits = context.limits();
  const auto* concurrency = configValue(node, "concurrency");
  // The type test comes first because integerValue() is meant for numbers. A concurrency of 0 or a
  // text such as "4" is refused here.
  if (concurrency != nullptr && (!concurrency->is_number() || integerValue(*concurrency) < 1)) {
    context.error("loop.invalid-concurrency",
                  fmt::format("LOOP.concurrency must be an integer >= 1 (got \"{}\").",
                              valueText(*concurrency)),
                  context.configPath("concurrency"),
                  "Use 1 for sequential, or a positive int for parallel.");
  }
  const auto* onItemFailure = configValue(node, "onItemFailure");
  if (onItemFailure != nullptr && !detail::isTextIn(onItemFailure, {"fail-fast", "continue"})) {
    context.error(
        "loop.invalid-on-item-failure",
        fmt::format("LOOP.onItemFailure must be \"fail-fast\" or \"continue\" (got \"{}\").",
                    valueText(*onItemFailure)),
        context.configPath("onItemFailure"), "Pick one of: fail-fast, continue.");
  }
  // The number test is repeated because a non-number, though reported above, still reaches this
  // line.
  if (concurrency != nullptr && concurrency->is_number() &&
      integerValue(*concurrency) > limits.maxLoopConcurrency) {
    context.overLimit("loop.concurrency-too-high", "concurrency", integerValue(*concurrency),
                      limits.maxLoopConcurrency);
  }
  const auto* maxIterations = configValue(node, "maxIterations");
  // Only the upper bound is checked; a maxIterations that is not a number passes without a
  // finding.
  if (maxIterations != nullptr && maxIterations->is_number() &&
      integerValue(*maxIterations) > limits.maxLoopItems) {
    context.overLimit("loop.max-iterations-too-high", "maxIterations", integerValue(*maxIterations),
                      limits.maxLoopItems);
  }
  const auto* items = configValue(node, "items");
  // Only a literal array has a length to compare; other values, such as a string, are not measured
  // here. The cast makes the comparison signed, like the limit.
  if (items != nullptr && items->is_array() &&
      static_cast<std::int64_t>(items->size()) > limits.maxLoopItems) {
    context.overLimit("loop.too-many-items", "items", static_cast<std::int64_t>(items->size()),
                      limits.maxLoopItems);
  }
}

}  // namespace stenza
