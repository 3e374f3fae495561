/*
 * Builds the list of step executors, and the key that ties a question to the run and step that
 * asked it.
 */
#include "corvanta_process/executors.h"

#include <utility>

#include "executors/executor_set.h"

namespace corvanta {

// Posting and looking up a question both go through this key: run "i7" and step "s2" give
// "ask-i7-s2".
std::string askKey(const std::string& instanceId, const std::string& nodeId) {
  return "ask-" + instanceId + "-" + nodeId;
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
