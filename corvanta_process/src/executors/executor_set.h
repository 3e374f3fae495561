/*
 * Declares one factory per step executor, so the list builder needs only these functions while the
 * executor classes stay private to their source files. Those given a WroteNotifier call it once
 * their write is through.
 */
#pragma once
// Makers of the application's node executors; corvExecutors() puts them in
// order.

#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_process/executors.h"
#include "stenza/node_executor.h"

namespace corvanta::detail {

stenza::NodeExecutorPtr makeCheckExecutor(CorvantaApp& app);
stenza::NodeExecutorPtr makeUpdateExecutor(CorvantaApp& app, WroteNotifier wrote);
stenza::NodeExecutorPtr makeCreateExecutor(CorvantaApp& app, WroteNotifier wrote);
stenza::NodeExecutorPtr makeNotifyExecutor(CorvantaApp& app, WroteNotifier wrote);
stenza::NodeExecutorPtr makeTextExecutor(CorvantaApp& app, WroteNotifier wrote);
stenza::NodeExecutorPtr makeWaitUntilExecutor(CorvantaApp& app);
stenza::NodeExecutorPtr makeTickExecutor(CorvantaApp& app, RunStarterSource starter);

}  // namespace corvanta::detail
