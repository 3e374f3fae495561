/*
 * Parks a node for a configured number of milliseconds: it computes a due time from the context's
 * clock, schedules a timer for it, and returns a waiting result carrying that same time.
 */
#include <chrono>
#include <cmath>

#include "executor/executor_support.h"
#include "stenza/builtin_executors.h"
#include "stenza/errors.h"
#include "stenza/parked_status.h"

namespace stenza {
namespace {

class DelayExecutor final : public NodeExecutor {
 public:
  std::string nodeType() const override { return "DELAY"; }

  NodeExecutorResult execute(const ExecutorContext& context) override {
    const auto* duration = context.rawConfig("durationMs");
    // Written as !(x > 0) so that NaN, which fails such a comparison, is refused along with zero
    // and negative numbers.
    if (duration == nullptr || !duration->is_number() || !(duration->get<double>() > 0) ||
        !std::isfinite(duration->get<double>())) {
      return detail::failure("DELAY requires positive integer \"durationMs\"",
                             FailureKind::invalidConfig);
    }
    // A fractional duration is cut, not rounded: 1500.9 waits 1500 ms.
    auto millis = duration->is_number_float()
                      ? static_cast<std::int64_t>(std::trunc(duration->get<double>()))
                      : duration->get<std::int64_t>();
    if (context.delays == nullptr) throw StateError("DELAY needs the engine's delay timers");
    base::WallTime due = context.now() + std::chrono::milliseconds(millis);
    context.delays->schedule(context.activationId, due, context.instanceId, context.node.id);
    return WaitingResult{base::Json{{"kind", std::string(toString(ParkedKind::delay))}}, due};
  }
};

}  // namespace

NodeExecutorPtr makeDelayExecutor() { return std::make_shared<DelayExecutor>(); }

}  // namespace stenza
