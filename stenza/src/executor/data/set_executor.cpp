/*
 * Builds node outputs from configured data: one executor resolves a map of fields into the output,
 * the other keeps the first elements of a list. Missing or wrongly typed settings come back as
 * failed results, not exceptions. The factories at the end let dataExecutors gather both with the
 * other data nodes.
 */
#include "executor/executor_support.h"
#include "stenza/builtin_executors.h"
#include "stenza/value_text.h"

namespace stenza {
namespace {

class SetExecutor final : public NodeExecutor {
 public:
  std::string nodeType() const override { return "SET"; }
  NodeExecutorResult execute(const ExecutorContext& context) override {
    const auto* fields = context.rawConfig("fields");
    if (fields == nullptr || !fields->is_object()) {
      return detail::failure("SET requires a \"fields\" map config", FailureKind::invalidConfig);
    }
    base::Json output = base::Json::object();
    // Each value is resolved against the run's data, not the output being built, so a field cannot
    // read a sibling. Keys are copied without resolving.
    for (const auto& [key, value] : fields->items()) output[key] = context.resolve(value);
    return detail::completed(std::move(output));
  }
};

class LimitExecutor final : public NodeExecutor {
 public:
  std::string nodeType() const override { return "LIMIT"; }
  NodeExecutorResult execute(const ExecutorContext& context) override {
    auto items = detail::itemsList(context, nodeType());
    if (auto* failed = std::get_if<FailedResult>(&items)) return *failed;
    auto& list = std::get<base::Json>(items);
    // The count is read raw, so a template in it is not resolved and fails as a non-integer.
    const auto* raw = context.rawConfig("n");
    base::Json n = raw ? *raw : base::Json();
    auto count = detail::integerOf(n);
    if (!count) {
      return detail::failure("LIMIT \"n\" must be an integer (got \"" + valueText(n) + "\")",
                             FailureKind::invalidConfig);
    }
    base::Json results = base::Json::array();
    // Zero or a negative count gives an empty list, and a count past the end gives the whole list:
    // with n = 5 and three items the loop stops at i = 3.
    for (std::int64_t i = 0; i < *count && i < static_cast<std::int64_t>(list.size()); ++i) {
      results.push_back(std::move(list[static_cast<std::size_t>(i)]));
    }
    return detail::completed(base::Json{{"results", std::move(results)}});
  }
};

}  // namespace

NodeExecutorPtr makeSetExecutor() { return std::make_shared<SetExecutor>(); }
NodeExecutorPtr makeLimitExecutor() { return std::make_shared<LimitExecutor>(); }

std::vector<NodeExecutorPtr> dataExecutors() {
  return {makeSetExecutor(),   makeFilterExecutor(),    makeSortExecutor(),
          makeLimitExecutor(), makeAggregateExecutor(), makeDateTimeExecutor()};
}

}  // namespace stenza
