/*
 * Routes a run to one output handle by comparing a resolved expression with a list of cases in
 * order. Both sides are compared as text made by valueText, and the first equal case wins; with
 * none, the configured default handle is used, and without that the node fails with noMatch. The
 * chosen handle is both part of the output and the handle the result completes on.
 */
#include "executor/executor_support.h"
#include "stenza/builtin_executors.h"
#include "stenza/builtin_node_rules.h"
#include "stenza/value_text.h"

namespace stenza {
namespace {

class SwitchExecutor final : public detail::RuledExecutor<SwitchRules> {
 public:
  NodeExecutorResult execute(const ExecutorContext& context) override {
    auto resolved = context.resolvedConfig("expression");
    // A missing or null expression is compared as the empty text.
    std::string compared = resolved && !resolved->is_null() ? valueText(*resolved) : "";
    const auto* cases = context.rawConfig("cases");
    if (cases == nullptr || !cases->is_array()) {
      return detail::failure("SWITCH requires a \"cases\" list", FailureKind::invalidConfig);
    }
    for (const auto& entry : *cases) {
      // Entries are checked as the scan reaches them, so a malformed entry behind the matching one
      // does not fail the node.
      if (!entry.is_object()) {
        return detail::failure(
            "SWITCH case entry must be a map (got " + detail::typeName(entry) + ")",
            FailureKind::invalidConfig);
      }
      auto handle = entry.find("handle");
      if (handle == entry.end() || detail::nonEmptyText(&*handle) == nullptr) {
        return detail::failure("SWITCH case is missing a non-empty \"handle\"",
                               FailureKind::invalidConfig);
      }
      auto match = entry.find("match");
      // An entry without "match" is never chosen, but its handle must still pass the check above.
      if (match == entry.end() || valueText(*match) != compared) continue;
      return detail::completed(
          base::Json{{"expression", compared}, {"match", *match}, {"handle", *handle}},
          handle->get<std::string>());
    }
    auto fallback = context.configText("default");
    if (fallback && !fallback->empty()) {
      return detail::completed(
          base::Json{{"expression", compared}, {"match", nullptr}, {"handle", *fallback}},
          *fallback);
    }
    return detail::failure("SWITCH: no case matched value \"" + compared +
                               "\" and no default configured. Add a matching case or a "
                               "\"default\" handle.",
                           FailureKind::noMatch);
  }
};

}  // namespace

NodeExecutorPtr makeSwitchExecutor() { return std::make_shared<SwitchExecutor>(); }

}  // namespace stenza
