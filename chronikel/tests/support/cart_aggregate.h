/*
 * Supplies a small aggregate whose command handler turns a request into events without touching
 * state, and whose event handler folds each event into a new CartState. Public flags let a test
 * break event application, snapshot creation or snapshot restoration, and the recorded counts show
 * which events were applied and in what order.
 */
#pragma once
// A test aggregate: AddItem yields ItemAdded events (count = how many to add,
// one event each); RemoveItem has no handler of its own and fails. Event
// application can be made to fail once, and every applied event's count is
// recorded.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chronikel/aggregate_root.h"
#include "support/test_events.h"

namespace chronikel::testing {

class AddItems final : public Command {
 public:
  // Event counts run upwards from first: AddItems(3, 5) yields 5, 6 and 7.
  AddItems(std::int64_t count, std::int64_t first = 1)
      : Command(generateCommandId()), _count(count), _first(first) {}
  std::string typeName() const override { return "AddItems"; }
  std::int64_t count() const { return _count; }
  std::int64_t first() const { return _first; }

 private:
  std::int64_t _count;
  std::int64_t _first;
};

class CartAggregate final : public AggregateRoot<CartState> {
 public:
  CartAggregate(std::string id, EventStore& store, SnapshotManager& snapshots)
      : AggregateRoot(std::move(id), "cart", store, snapshots) {}

  // Clears itself when it fires; the two flags below stay set until the test resets them.
  bool failNextApply = false;
  bool refuseSnapshots = false;
  bool failSnapshotState = false;
  std::vector<std::int64_t> applied;

  using PersistentActor::persistEvents;

 protected:
  StatePtr createInitialState() override { return std::make_shared<CartState>(0, 0); }

  void registerHandlers() override {
    commandHandlers().registerHandler<AddItems>(std::make_shared<AddHandler>());
    // The handler keeps a reference to this aggregate, so it must not be used after the aggregate
    // is gone.
    eventHandlers().registerHandler<ItemAdded>(std::make_shared<ItemHandler>(*this));
  }

  std::optional<Value> getSnapshotState() override {
    if (failSnapshotState) throw std::runtime_error("state not ready");
    if (!hasState()) return std::nullopt;
    return Value(currentState()->toMap());
  }

  StatePtr restoreFromSnapshot(const Value& snapshot) override {
    if (refuseSnapshots) throw std::runtime_error("unusable snapshot");
    // Both keys must be present, since the results of find are dereferenced directly.
    const ValueMap& map = snapshot.asMap();
    return std::make_shared<CartState>(map.find("version")->asInt(), map.find("items")->asInt());
  }

  void onSnapshotRestorationFailure(const std::exception_ptr& error) override {
    // Rethrowing passes the restoration error on instead of swallowing it here.
    std::rethrow_exception(error);
  }

 private:
  class AddHandler final : public CommandHandler<CartState> {
   public:
    std::vector<EventPtr> handle(const std::shared_ptr<const CartState>&,
                                 const Command& command) override {
      const auto& add = dynamic_cast<const AddItems&>(command);
      // A negative count throws before any event exists; zero gives an empty batch.
      if (add.count() < 0) throw std::invalid_argument("negative count");
      std::vector<EventPtr> events;
      for (std::int64_t i = 0; i < add.count(); ++i) {
        events.push_back(std::make_shared<ItemAdded>("item", add.first() + i));
      }
      return events;
    }
  };

  class ItemHandler final : public EventHandler<CartState> {
   public:
    explicit ItemHandler(CartAggregate& owner) : _owner(owner) {}
    std::shared_ptr<const CartState> apply(const std::shared_ptr<const CartState>& state,
                                           const Event& event) override {
      if (_owner.failNextApply) {
        // Reset before throwing, so the next apply works. The failed event is neither recorded nor
        // folded into the state.
        _owner.failNextApply = false;
        throw std::runtime_error("cannot apply");
      }
      const auto& added = dynamic_cast<const ItemAdded&>(event);
      _owner.applied.push_back(added.count());
      // Builds a new state instead of changing the old one. Version and items rise by one per
      // event whatever its count says.
      return std::make_shared<CartState>(state->version() + 1, state->items() + 1);
    }

   private:
    CartAggregate& _owner;
  };
};

}  // namespace chronikel::testing
