/*
 * Holds the executors that tie a run to the outside: waiting for an event, waiting for an
 * approval, and registering a callback address. The first two record what they wait for with a
 * manager and return a WaitingResult with the same deadline they recorded. Registering a callback
 * completes at once and outputs the address, id and token. An event wait of type "callback" also
 * asks the callback manager for a body, both before and after it is recorded, so a delivery that
 * came early is not missed.
 */
#include <chrono>
#include <cmath>

#include "executor/executor_support.h"
#include "stenza/builtin_executors.h"
#include "stenza/errors.h"
#include "stenza/parked_signals.h"

namespace stenza {
namespace {

// A resolved number config as whole milliseconds; none when absent, not a
// number or not finite.
std::optional<std::int64_t> configMillis(const ExecutorContext& context, std::string_view key) {
  std::optional<base::Json> value = context.resolvedConfig(key);
  if (!value || !value->is_number()) return std::nullopt;
  if (value->is_number_integer()) return value->get<std::int64_t>();
  const double millis = value->get<double>();
  // NaN and infinities must be gone before the cast below, because converting them to an integer
  // is undefined behaviour.
  if (!std::isfinite(millis)) return std::nullopt;
  // Far beyond any deadline a clock can hold; keeps the conversion defined.
  constexpr double kLimit = 1e15;
  // Fractions are cut towards zero: 1500.9 gives 1500 and -0.5 gives 0. A value of 1e20 is held to
  // 1e15. Integer values returned above skip this clamp.
  return static_cast<std::int64_t>(std::trunc(std::clamp(millis, -kLimit, kLimit)));
}

// No millis means no deadline at all, whereas 0 gives a deadline of right now.
OptionalTime deadlineAfter(const ExecutorContext& context, std::optional<std::int64_t> millis) {
  if (!millis) return std::nullopt;
  return context.now() + std::chrono::milliseconds(*millis);
}

// A missing manager is a fault in how the engine was set up, not in the node's config, so it
// throws StateError instead of returning a failure. The text names the node type that asked.
template <typename Manager>
Manager& requireManager(Manager* manager, const char* what) {
  if (manager == nullptr) throw StateError(std::string(what) + " needs the engine's managers");
  return *manager;
}

class WaitForEventExecutor final : public NodeExecutor {
 public:
  std::string nodeType() const override { return "WAIT_FOR_EVENT"; }

  NodeExecutorResult execute(const ExecutorContext& context) override {
    const std::optional<std::string> eventType = context.configText("eventType");
    if (!eventType || eventType->empty()) {
      return detail::failure("WAIT_FOR_EVENT requires a non-empty \"eventType\"",
                             FailureKind::invalidConfig);
    }
    // A missing key becomes the empty string. The wait is still recorded under it, but the
    // callback checks are skipped even when the event type is "callback".
    const std::string key = context.configText("correlationKey").value_or("");
    WaitStateManager& waits = requireManager(context.waits, "WAIT_FOR_EVENT");
    const bool onCallback = *eventType == "callback" && !key.empty();
    if (onCallback) {
      // A body that is already there completes the node without a wait ever being recorded.
      if (auto body = requireManager(context.callbacks, "WAIT_FOR_EVENT").deliveredBody(key)) {
        return detail::completed(base::Json{{"event", *body}});
      }
    }
    const OptionalTime timeoutAt = deadlineAfter(context, configMillis(context, "timeoutMs"));
    const std::string waitId = waits.registerWait(key, *eventType, context.activationId,
                                                  context.instanceId, context.node.id, timeoutAt);
    // Completion here depends on resolve returning true for the new wait. If it returns false, the
    // node falls through and reports itself as waiting. The manager was already checked for null
    // under the same condition above.
    if (onCallback) {
      // The callback may have arrived while the wait was being written.
      if (auto body = context.callbacks->deliveredBody(key); body && waits.resolve(waitId, *body)) {
        return detail::completed(base::Json{{"event", *body}});
      }
    }
    return WaitingResult{base::Json{{"kind", "wait"},
                                    {"waitId", waitId},
                                    {"eventType", *eventType},
                                    {"correlationKey", key}},
                         timeoutAt};
  }
};

class ApprovalGateExecutor final : public NodeExecutor {
 public:
  std::string nodeType() const override { return "APPROVAL_GATE"; }

  NodeExecutorResult execute(const ExecutorContext& context) override {
    ApprovalManager& approvals = requireManager(context.approvals, "APPROVAL_GATE");
    const std::string group = context.configText("approverGroup").value_or("default");
    const OptionalTime timeoutAt = deadlineAfter(context, configMillis(context, "timeoutMs"));
    // Group and title fall back to defaults, while missing details are passed on as absent. The
    // approval exists once create returns, and its id is what the waiting result carries.
    const std::string approvalId =
        approvals.create(group, context.configText("details"), context.activationId,
                         context.instanceId, context.node.id, timeoutAt,
                         context.configText("title").value_or(ApprovalManager::kDefaultTitle));
    return WaitingResult{
        base::Json{{"kind", "approval"}, {"approvalId", approvalId}, {"approverGroup", group}},
        timeoutAt};
  }
};

class RegisterCallbackExecutor final : public NodeExecutor {
 public:
  explicit RegisterCallbackExecutor(std::string addressPattern)
      : _addressPattern(std::move(addressPattern)) {}
  std::string nodeType() const override { return "REGISTER_CALLBACK"; }

  NodeExecutorResult execute(const ExecutorContext& context) override {
    CallbackManager& callbacks = requireManager(context.callbacks, "REGISTER_CALLBACK");
    // Without a usable ttlMs the callback lives for 86,400,000 ms, which is 24 hours.
    const std::int64_t ttl = configMillis(context, "ttlMs").value_or(kDefaultTtlMs);
    const auto [id, token] =
        callbacks.registerCallback(context.activationId, context.instanceId, context.node.id,
                                   context.now() + std::chrono::milliseconds(ttl));
    std::string address = _addressPattern;
    // Only the first placeholder is replaced, and 7 is the length of "{token}". With token "abc",
    // "/cb/{token}" becomes "/cb/abc"; a pattern without the placeholder is output unchanged, and
    // the token is then found only in callbackToken.
    if (auto at = address.find("{token}"); at != std::string::npos) {
      address.replace(at, 7, token);
    }
    return detail::completed(
        base::Json{{"callbackUrl", address}, {"callbackId", id}, {"callbackToken", token}});
  }

 private:
  static constexpr std::int64_t kDefaultTtlMs = 86400000;
  std::string _addressPattern;
};

}  // namespace

NodeExecutorPtr makeWaitForEventExecutor() { return std::make_shared<WaitForEventExecutor>(); }
NodeExecutorPtr makeApprovalGateExecutor() { return std::make_shared<ApprovalGateExecutor>(); }
NodeExecutorPtr makeRegisterCallbackExecutor(std::string addressPattern) {
  return std::make_shared<RegisterCallbackExecutor>(std::move(addressPattern));
}

}  // namespace stenza
