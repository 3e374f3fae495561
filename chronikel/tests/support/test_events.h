/*
 * Gives tests concrete events, commands and states with simple content. Writing goes through
 * toMap, where ItemAdded and BlobAttached take the base class's map and add their own entries.
 * Reading goes through their static fromMap, which checks those entries by key and kind and leaves
 * the base fields to baseFieldsFromMap. testRegistry stores each fromMap under the word the
 * event's typeName returns, so keys and type names must agree on both sides.
 */
#pragma once
// Small event, command and state types for the tests, and a registry that
// knows the events.

#include <memory>
#include <string>

#include "chronikel/command.h"
#include "chronikel/event.h"
#include "chronikel/event_registry.h"
#include "chronikel/exceptions.h"
#include "chronikel/state.h"

namespace chronikel::testing {

// Reads an entry of the expected kind; throws InvalidArgumentError otherwise.
inline const Value& entry(const ValueMap& map, const char* key, ValueKind kind) {
  const Value* value = map.find(key);
  // The null test must come first, since kind() is read through the pointer. A missing key and a
  // wrong kind end in the same error, which names the key.
  if (value == nullptr || value->kind() != kind) {
    throw InvalidArgumentError(std::string("bad entry ") + key);
  }
  // The reference points into the map, so it must not be used after the map is gone.
  return *value;
}

// An event carrying one text and one count.
class ItemAdded final : public Event {
 public:
  ItemAdded(std::string item, std::int64_t count, Fields fields = {})
      : Event(std::move(fields)), _item(std::move(item)), _count(count) {}

  std::string typeName() const override { return "ItemAdded"; }
  ValueMap toMap() const override {
    // Starting from an empty map instead would drop the entries Event itself writes.
    ValueMap map = Event::toMap();
    map.set("item", _item);
    map.set("count", _count);
    return map;
  }
  static EventPtr fromMap(const ValueMap& map) {
    return std::make_shared<ItemAdded>(entry(map, "item", ValueKind::Text).asText(),
                                       entry(map, "count", ValueKind::Int).asInt(),
                                       baseFieldsFromMap(map));
  }

  const std::string& item() const { return _item; }
  std::int64_t count() const { return _count; }

 private:
  std::string _item;
  std::int64_t _count;
};

// An event with a byte payload of any size (for the size limits).
class BlobAttached final : public Event {
 public:
  explicit BlobAttached(Bytes blob, Fields fields = {})
      : Event(std::move(fields)), _blob(std::move(blob)) {}

  std::string typeName() const override { return "BlobAttached"; }
  ValueMap toMap() const override {
    ValueMap map = Event::toMap();
    map.set("blob", _blob);
    return map;
  }
  static EventPtr fromMap(const ValueMap& map) {
    return std::make_shared<BlobAttached>(entry(map, "blob", ValueKind::Bytes).asBytes(),
                                          baseFieldsFromMap(map));
  }

  const Bytes& blob() const { return _blob; }

 private:
  Bytes _blob;
};

// An event whose map cannot be written (its toMap fails).
class Unwritable final : public Event {
 public:
  std::string typeName() const override { return "Unwritable"; }
  // Throws before any map exists, so a caller gets no partial result.
  ValueMap toMap() const override { throw std::runtime_error("no map today"); }
};

class AddItem final : public Command {
 public:
  // The id is generated at construction, so two commands for the same item each make their own
  // call for one.
  explicit AddItem(std::string item) : Command(generateCommandId()), _item(std::move(item)) {}
  std::string typeName() const override { return "AddItem"; }
  const std::string& item() const { return _item; }

 private:
  std::string _item;
};

class RemoveItem final : public Command {
 public:
  RemoveItem() : Command(generateCommandId()) {}
  std::string typeName() const override { return "RemoveItem"; }
};

class CartState final : public State {
 public:
  // CartState(3) is version 3 with 0 items and a default DateTime.
  explicit CartState(std::int64_t version, std::int64_t items = 0, DateTime lastModified = {})
      : State(version, lastModified), _items(items) {}
  std::string typeName() const override { return "CartState"; }
  ValueMap toMap() const override {
    ValueMap map = State::toMap();
    map.set("items", _items);
    return map;
  }
  std::int64_t items() const { return _items; }

 private:
  std::int64_t _items;
};

class OtherState final : public State {
 public:
  // Adds no entries of its own, so toMap is the one inherited from State.
  explicit OtherState(std::int64_t version) : State(version) {}
  std::string typeName() const override { return "OtherState"; }
};

inline EventRegistry testRegistry() {
  // Built anew on each call. Unwritable is not registered and has no fromMap.
  EventRegistry registry;
  registry.registerType("ItemAdded", &ItemAdded::fromMap);
  registry.registerType("BlobAttached", &BlobAttached::fromMap);
  return registry;
}

inline std::shared_ptr<ItemAdded> itemAdded(std::string item, std::int64_t count = 1) {
  // itemAdded("pen") gives item "pen" with count 1 and default base fields.
  return std::make_shared<ItemAdded>(std::move(item), count);
}

}  // namespace chronikel::testing
