/*
 * Turns a configured branch count into that many numbered output handles, after checking the count
 * against a floor of 2 and the host's limit.
 */
#include <fmt/format.h>

#include "executor/executor_support.h"
#include "stenza/builtin_executors.h"
#include "stenza/builtin_node_rules.h"

namespace stenza {
namespace {

class FanOutExecutor final : public detail::RuledExecutor<FanOutRules> {
 public:
  NodeExecutorResult execute(const ExecutorContext& context) override {
    const auto* raw = context.rawConfig("branches");
    // A value that integerOf cannot read counts as 0, so it ends in the same failure as a count
    // below 2.
    std::int64_t branches = detail::integerOf(raw ? *raw : base::Json()).value_or(0);
    if (branches < 2) {
      return detail::failure("FAN_OUT requires \"branches\" >= 2", FailureKind::invalidConfig);
    }
    // Checked before the loop, so the list of handles cannot outgrow the host's limit.
    if (branches > context.limits.maxFanOutBranches) {
      return detail::failure(fmt::format("FAN_OUT \"branches\" is {}, over the host's limit of {}",
                                         branches, context.limits.maxFanOutBranches),
                             FailureKind::limitExceeded);
    }
    FanOutResult result{base::Json{{"branches", branches}}, {}};
    // Numbering starts at 1: three branches give out_1, out_2 and out_3.
    for (std::int64_t i = 1; i <= branches; ++i) result.handles.push_back(fmt::format("out_{}", i));
    return result;
  }
};

}  // namespace

NodeExecutorPtr makeFanOutExecutor() { return std::make_shared<FanOutExecutor>(); }

}  // namespace stenza
