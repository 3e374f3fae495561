/*
 * Evaluates the "expression" config of a node as a condition and completes with "true" or "false";
 * a missing, empty or malformed expression gives an invalidConfig failure.
 */
#include "executor/executor_support.h"
#include "stenza/builtin_executors.h"
#include "stenza/builtin_node_rules.h"
#include "stenza/errors.h"
#include "stenza/expression_evaluator.h"

namespace stenza {
namespace {

class BranchExecutor final : public detail::RuledExecutor<BranchRules> {
 public:
  NodeExecutorResult execute(const ExecutorContext& context) override {
    const auto* expression = detail::nonEmptyText(context.rawConfig("expression"));
    if (expression == nullptr) {
      return detail::failure("BRANCH requires a non-empty \"expression\" config",
                             FailureKind::invalidConfig);
    }
    // Substitution comes first, since the evaluator receives only finished text.
    std::string substituted = context.resolver->resolveForExpression(*expression);
    bool result = false;
    try {
      result = ExpressionEvaluator::evaluateBool(substituted);
    } catch (const FormatError& error) {
      return detail::failure(std::string("BRANCH expression failed: ") + error.what(),
                             FailureKind::invalidConfig);
    }
    // Reports the expression after substitution, which shows the values that were compared.
    return detail::completed(base::Json{{"expression", substituted}, {"result", result}},
                             result ? "true" : "false");
  }
};

}  // namespace

NodeExecutorPtr makeBranchExecutor() { return std::make_shared<BranchExecutor>(); }

}  // namespace stenza
