/*
 * Checks the executor registry and the small types that pass between the runtime and node
 * executors: results, cancellation, egress clients and the executor context. The registry tests
 * use stub executors whose tag or rules reveal which object the registry returned, and record
 * listener calls in one shared list to check their order. The remaining tests build each value
 * directly and need no runtime.
 */
#include "stenza/node_executor_registry.h"

#include <gtest/gtest.h>

#include "stenza/builtin_node_rules.h"
#include "stenza/egress_client.h"
#include "stenza/errors.h"
#include "stenza/executor_context.h"

namespace stenza {
namespace {

using base::Json;

// The tag tells apart two executors registered under the same type, which the type name alone
// could not.
class NamedExecutor : public NodeExecutor {
 public:
  NamedExecutor(std::string type, std::string tag) : _type(std::move(type)), _tag(std::move(tag)) {}
  std::string nodeType() const override { return _type; }
  NodeExecutorResult execute(const ExecutorContext&) override {
    return CompletedResult{Json{{"tag", _tag}}};
  }

 private:
  std::string _type;
  std::string _tag;
};

// Offers rules besides executing, which is what makes the registry include it in nodeRules().
class ValidatingBranch : public ValidatingNodeExecutor {
 public:
  std::string nodeType() const override { return "BRANCH"; }
  NodeExecutorResult execute(const ExecutorContext&) override { return CompletedResult{}; }
  NodeTypeRulesPtr rules() const override { return std::make_shared<BranchRules>(); }
};

// Runs the executor with an empty node and context. Pass only registered executors that complete:
// a null pointer cannot be called, and std::get throws on another kind of result.
std::string tagOf(const NodeExecutorPtr& executor) {
  ExecutorContext context = ExecutorContext::make({}, std::make_shared<WorkflowContext>());
  return std::get<CompletedResult>(executor->execute(context)).output["tag"];
}

// Registering "A" again swaps the executor but keeps its place before "B". Listeners are told of
// the replacement too: three registrations times two listeners give six entries, with both
// listeners served before the next registration.
TEST(NodeExecutorRegistryTest, ReplacesByTypeKeepsOrderAndCallsListeners) {
  NodeExecutorRegistry registry;
  std::vector<std::string> heard;
  registry.addListener([&](const std::string& type) { heard.push_back("1:" + type); });
  registry.addListener([&](const std::string& type) { heard.push_back("2:" + type); });
  registry.registerAll(
      {std::make_shared<NamedExecutor>("A", "a1"), std::make_shared<NamedExecutor>("B", "b")});
  registry.registerExecutor(std::make_shared<NamedExecutor>("A", "a2"));
  EXPECT_EQ(registry.types(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(tagOf(registry.get("A")), "a2");
  EXPECT_TRUE(registry.has("B"));
  EXPECT_FALSE(registry.has("C"));
  EXPECT_EQ(registry.get("C"), nullptr);
  EXPECT_EQ(heard, (std::vector<std::string>{"1:A", "2:A", "1:B", "2:B", "1:A", "2:A"}));
}

// The listener list grows while it is being called. The new listener must miss the "DELAY" call
// that added it and hear "NOOP", the next registration.
TEST(NodeExecutorRegistryTest, ListenerAddedDuringACallHearsOnlyLaterRegistrations) {
  NodeExecutorRegistry registry;
  std::vector<std::string> heard;
  registry.addListener([&](const std::string& type) {
    heard.push_back("first:" + type);
    if (type == "DELAY") {
      registry.addListener([&](const std::string& later) { heard.push_back("late:" + later); });
    }
  });
  registry.registerExecutor(std::make_shared<NamedExecutor>("DELAY", "1"));
  registry.registerExecutor(std::make_shared<NamedExecutor>("NOOP", "2"));
  EXPECT_EQ(heard, (std::vector<std::string>{"first:DELAY", "first:NOOP", "late:NOOP"}));
}

TEST(NodeExecutorRegistryTest, NodeRulesComeFromValidatingExecutorsInOrder) {
  NodeExecutorRegistry registry;
  registry.registerExecutor(std::make_shared<NamedExecutor>("NOOP", "n"));
  registry.registerExecutor(std::make_shared<ValidatingBranch>());
  auto rules = registry.nodeRules();
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0]->nodeType(), "BRANCH");
}

// No "kind" means "external", but a kind that is not text throws instead of falling back. For the
// reference, "waitId" wins over "childInstanceId", while a non-text "approvalId" gives no
// reference even though a usable "waitId" stands beside it.
TEST(WaitingResultTest, KindAndReference) {
  auto waiting = [](const char* json) { return WaitingResult{Json::parse(json)}; };
  EXPECT_EQ(WaitingResult{}.waitKind(), "external");
  EXPECT_EQ(waiting(R"({"kind": "delay"})").waitKind(), "delay");
  EXPECT_THROW(waiting(R"({"kind": 3})").waitKind(), TypeError);
  EXPECT_EQ(waiting(R"({"waitId": "w"})").signalReference(), "w");
  EXPECT_EQ(waiting(R"({"childInstanceId": "c", "waitId": "w"})").signalReference(), "w");
  EXPECT_EQ(waiting(R"({"approvalId": 4, "waitId": "w"})").signalReference(), std::nullopt);
  EXPECT_EQ(WaitingResult{}.signalReference(), std::nullopt);
}

TEST(CompletedResultTest, DefaultHandle) { EXPECT_EQ(CompletedResult{}.handle, "default"); }

// The return value tells which call did the cancelling: true once, then false. A signal handed out
// earlier sees the change because it is the same object throughout.
TEST(CancellationSourceTest, CompletesOnceAndKeepsItsSignal) {
  CancellationSource source;
  auto signal = source.signal();
  EXPECT_FALSE(signal->isCancelled());
  EXPECT_TRUE(source.cancel());
  EXPECT_FALSE(source.cancel());
  EXPECT_TRUE(signal->isCancelled());
  EXPECT_EQ(source.signal(), signal);
}

// Closing works in one direction: the node's view cannot close the shared connection, but closing
// the owner also closes the view.
TEST(EgressClientTest, ClosingANodeClientLeavesTheOwnerOpen) {
  auto owner = EgressClient::io();
  auto view = owner->forNode();
  EXPECT_FALSE(view->ownsConnection());
  EXPECT_EQ(view->limits().countLimit, 5);
  view->close();
  EXPECT_TRUE(owner->isOpen());
  owner->close();
  EXPECT_FALSE(view->isOpen());
}

TEST(ExecutorContextTest, ConfigValuesResolveAndKeepTheirType) {
  NodeDefinition node;
  node.id = "n";
  node.type = "X";
  node.config = Json{{"text", "${inputs.n}"}, {"label", "n=${inputs.n}"}, {"raw", "${inputs.n}"}};
  auto context = ExecutorContext::make(
      node, std::make_shared<WorkflowContext>(Json{{"n", "5"}}, Json::object()));
  EXPECT_EQ(context.configText("label"), "n=5");
  EXPECT_EQ(context.configText("text"), "5");
  EXPECT_EQ(context.configText("missing"), std::nullopt);
  // rawConfig skips resolution, so the placeholder text comes back unchanged.
  EXPECT_EQ(*context.rawConfig("raw"), "${inputs.n}");
  auto other = context.forNode(NodeDefinition{"m", "Y"});
  EXPECT_EQ(other.node.id, "m");
  EXPECT_EQ(other.resolver, context.resolver);

  auto numeric = ExecutorContext::make(
      node, std::make_shared<WorkflowContext>(Json{{"n", 5}}, Json::object()));
  // A placeholder that is the whole value yields the input itself, here the number 5. configText
  // returns text only and does not convert, so it is empty, whereas resolvedConfig keeps the
  // number.
  EXPECT_EQ(numeric.configText("text"), std::nullopt);
  EXPECT_EQ(numeric.resolvedConfig("text"), Json(5));
}

}  // namespace
}  // namespace stenza
