#include "corvanta_process/executors.h"

#include <utility>

#include "executors/executor_set.h"

namespace corvanta {

std::string askKey(const std::string& instanceId, const std::string& nodeId) {
  return "ask-" + instanceId + "-" + nodeId;
}

std::string chainStopReason(ChainStop stop) {
  if (stop == ChainStop::runs) {
    return "the change that set it off has set off " + std::to_string(kMaxChainRuns) +
           " runs of automations that set each other off, the most one change may set off";
  }
  return "this change comes from " + std::to_string(kMaxAutomationChain) +
         " automations in a row that set each other off, the most one change may set off";
}

std::string chainRefusal() { return "Not run: " + chainStopReason(ChainStop::depth); }

std::string chainBudgetRefusal() { return "Not run: " + chainStopReason(ChainStop::runs); }

std::string eventChain(const std::string& chain, std::int64_t seq) {
  return chain.empty() ? "evt-" + std::to_string(seq) : chain;
}

std::vector<stenza::NodeExecutorPtr> corvExecutors(CorvantaApp& app, RunStarterSource starter,
                                                   WroteNotifier wrote) {
  return {detail::makeCheckExecutor(app),
          detail::makeUpdateExecutor(app, wrote),
          detail::makeCreateExecutor(app, wrote),
          detail::makeNotifyExecutor(app, wrote),
          detail::makeTextExecutor(app, wrote),
          detail::makeWaitUntilExecutor(app),
          detail::makeTickExecutor(app, std::move(starter))};
}

}  // namespace corvanta
