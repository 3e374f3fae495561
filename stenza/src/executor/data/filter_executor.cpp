/*
 * Keeps the items of a list for which a predicate holds, in their original order. The predicate is
 * taken raw from the config, because it is resolved anew against each item and its index before
 * being evaluated as a boolean. An empty list gives empty results, but the predicate must still be
 * present.
 */
#include "executor/executor_support.h"
#include "stenza/builtin_executors.h"
#include "stenza/builtin_node_rules.h"
#include "stenza/errors.h"
#include "stenza/expression_evaluator.h"

namespace stenza {
namespace {

class FilterExecutor final : public detail::RuledExecutor<FilterRules> {
 public:
  NodeExecutorResult execute(const ExecutorContext& context) override {
    auto items = detail::itemsList(context, nodeType());
    if (auto* failed = std::get_if<FailedResult>(&items)) return *failed;
    auto& list = std::get<base::Json>(items);
    const auto* predicate = detail::nonEmptyText(context.rawConfig("predicate"));
    if (predicate == nullptr) {
      return detail::failure("FILTER requires a non-empty \"predicate\" string",
                             FailureKind::invalidConfig);
    }
    base::Json results = base::Json::array();
    for (std::size_t i = 0; i < list.size(); ++i) {
      bool keep = false;
      try {
        auto resolver = detail::elementResolver(context, list[i], i);
        keep = ExpressionEvaluator::evaluateBool(resolver.resolveForExpression(*predicate));
      } catch (const FormatError& error) {
        // The first item whose predicate throws FormatError fails the whole node, and the items
        // kept so far are dropped.
        return detail::failure(
            "FILTER predicate failed for item " + std::to_string(i) + ": " + error.what(),
            FailureKind::invalidInput);
      }
      // The resolver has gone out of scope by now, and the item is not read again, so it can be
      // moved.
      if (keep) results.push_back(std::move(list[i]));
    }
    return detail::completed(base::Json{{"results", std::move(results)}});
  }
};

}  // namespace

NodeExecutorPtr makeFilterExecutor() { return std::make_shared<FilterExecutor>(); }

}  // namespace stenza
