/*
 * Checks how handlers turn events into states and commands into events, and how a registry picks
 * the handler. A handler implements apply or handle; callers go through process, which wraps the
 * outcome in a result and turns an exception into a failure with a prefixed message. The
 * registries look for the exact type first and then fall back to the handler registered first. The
 * small handlers defined here each produce one kind of outcome: a new state, the same state, a
 * list of events or an exception.
 */
#include <gtest/gtest.h>

#include "chronikel/handler_exceptions.h"
#include "chronikel/handler_registry.h"
#include "chronikel/handlers.h"
#include "support/test_events.h"

namespace chronikel {
namespace {

using testing::AddItem;
using testing::CartState;
using testing::ItemAdded;
using testing::RemoveItem;

using StatePtr = std::shared_ptr<const CartState>;

// Raises the version along with the item count. The version has to rise for the result to count as
// changed, because states are compared by type and version.
class CountingHandler final : public EventHandler<CartState> {
 public:
  StatePtr apply(const StatePtr& state, const Event&) override {
    return std::make_shared<CartState>(state->version() + 1, state->items() + 1);
  }
};

// Returns the very pointer it was given, the case of an event that has no effect on the state.
class SameStateHandler final : public EventHandler<CartState> {
 public:
  StatePtr apply(const StatePtr& state, const Event&) override { return state; }
};

class FailingHandler final : public EventHandler<CartState> {
 public:
  StatePtr apply(const StatePtr&, const Event&) override { throw std::runtime_error("bad event"); }
};

class ThreeEvents final : public CommandHandler<CartState> {
 public:
  std::vector<EventPtr> handle(const StatePtr&, const Command&) override {
    return {testing::itemAdded("a"), testing::itemAdded("b"), testing::itemAdded("c")};
  }
};

class RefusingCommands final : public CommandHandler<CartState> {
 public:
  std::vector<EventPtr> handle(const StatePtr&, const Command&) override {
    throw std::invalid_argument("cart is closed");
  }
};

TEST(EventResultTest, SuccessAndStateChanged) {
  auto state = std::make_shared<const CartState>(1);
  ItemAdded event("apple", 1);
  EventResult<CartState> changed = CountingHandler().process(state, event);
  EXPECT_TRUE(changed.isSuccess);
  EXPECT_TRUE(changed.stateChanged());
  EXPECT_EQ(changed.newState->items(), 1);
  EXPECT_EQ(changed.toString(), "EventResult.success(stateChanged: true)");

  EventResult<CartState> same = SameStateHandler().process(state, event);
  EXPECT_FALSE(same.stateChanged());
  EXPECT_EQ(same.toString(), "EventResult.success(stateChanged: false)");
  // The new state is another object with 9 items, but its version is still 1, so it equals the old
  // one and counts as unchanged.
  auto equalVersion = EventResult<CartState>::success(state, std::make_shared<CartState>(1, 9));
  EXPECT_FALSE(equalVersion.stateChanged());
}

TEST(EventResultTest, FailureKeepsThePreviousState) {
  auto state = std::make_shared<const CartState>(1);
  EventResult<CartState> result = FailingHandler().process(state, ItemAdded("apple", 1));
  EXPECT_FALSE(result.isSuccess);
  // The pointers are compared here: a failed application hands back the same state object, so a
  // caller can go on with newState without looking at isSuccess first.
  EXPECT_EQ(result.newState, state);
  EXPECT_FALSE(result.stateChanged());
  EXPECT_EQ(result.errors, (std::vector<std::string>{"Event application failed: bad event"}));
  EXPECT_EQ(result.toString(), "EventResult.failure(errors: Event application failed: bad event)");
}

TEST(CommandResultTest, SuccessAndFailureTextForms) {
  auto state = std::make_shared<const CartState>(1);
  AddItem command("apple");
  CommandResult ok = ThreeEvents().process(state, command);
  EXPECT_TRUE(ok.isSuccess);
  EXPECT_EQ(ok.toString(), "CommandResult.success(events: 3)");
  CommandResult refused = RefusingCommands().process(state, command);
  EXPECT_FALSE(refused.isSuccess);
  // A refused command yields no events, so nothing could be persisted from this result by mistake.
  EXPECT_TRUE(refused.events.empty());
  EXPECT_EQ(refused.toString(),
            "CommandResult.failure(errors: Command processing failed: cart is closed)");
}

// Two event types unrelated to ItemAdded: the first gets its own registration, the second none, so
// that it reaches the fallback.
class OtherEvent final : public Event {
 public:
  std::string typeName() const override { return "OtherEvent"; }
};
class ThirdEvent final : public Event {
 public:
  std::string typeName() const override { return "ThirdEvent"; }
};

TEST(HandlerRegistryTest, ExactTypeFirstThenTheFirstRegistered) {
  EventHandlerRegistry<CartState> registry;
  // With nothing registered there is no fallback either, and the lookup gives a null pointer that
  // the caller has to check.
  EXPECT_EQ(registry.getHandler(ItemAdded("a", 1)), nullptr);
  EXPECT_TRUE(registry.getAllHandlers().empty());
  auto forA = std::make_shared<CountingHandler>();
  auto forB = std::make_shared<SameStateHandler>();
  registry.registerHandler<ItemAdded>(forA);
  registry.registerHandler<OtherEvent>(forB);
  EXPECT_EQ(registry.getHandler(OtherEvent()), forB);
  EXPECT_EQ(registry.getHandler(ItemAdded("a", 1)), forA);
  // The fallback goes by order of registration and not by kinship: ThirdEvent has nothing in
  // common with ItemAdded, yet gets its handler.
  EXPECT_EQ(registry.getHandler(ThirdEvent()), forA);

  auto replacement = std::make_shared<FailingHandler>();
  // Registering a type again replaces its handler in place. The list stays at two entries and the
  // new handler keeps the first position, so it is also the fallback from now on.
  registry.registerHandler<ItemAdded>(replacement);
  const auto all = registry.getAllHandlers();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], replacement);
  EXPECT_EQ(all[1], forB);
}

TEST(HandlerRegistryTest, CommandsAndTheBaseTypeRegistration) {
  CommandHandlerRegistry<CartState> registry;
  auto general = std::make_shared<ThreeEvents>();
  auto removing = std::make_shared<RefusingCommands>();
  // Without a type argument the handler is registered for the base type. The exact match for
  // RemoveItem wins although this one came first.
  registry.registerHandler(general);
  registry.registerHandler<RemoveItem>(removing);
  EXPECT_EQ(registry.getHandler(RemoveItem()), removing);
  // A handler for the base type is found for a derived type only as the
  // first registration.
  EXPECT_EQ(registry.getHandler(AddItem("x")), general);
}

TEST(HandlerExceptionsTest, TextForms) {
  auto event = testing::itemAdded("a");
  auto command = std::make_shared<AddItem>("a");
  // The texts name the event or command by its typeName, and the two handling exceptions add the
  // given reason.
  EXPECT_STREQ(NoEventHandlerException(event).what(),
               "NoEventHandlerException: No handler found for event ItemAdded");
  EXPECT_STREQ(EventHandlingException(event, "boom").what(),
               "EventHandlingException for ItemAdded: boom");
  EXPECT_STREQ(NoCommandHandlerException(command).what(),
               "NoCommandHandlerException: No handler found for command AddItem");
  EXPECT_STREQ(CommandHandlingException(command, "no").what(),
               "CommandHandlingException for AddItem: no");
}

}  // namespace
}  // namespace chronikel
