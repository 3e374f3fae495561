/*
 * Pins the bytes and error texts of CborSerializer for events, metadata and states, and the lookup
 * rules of EventRegistry. Successful cases compare exact hex or read the bytes back; failing cases
 * catch the typed exception and compare its text, where "caused by" introduces the nested error.
 * Reading an event takes the expected type name and a registry that builds the object, while a
 * state comes back as a plain Value and needs no registry.
 */
#include <gtest/gtest.h>

#include "chronikel/cbor_item.h"
#include "chronikel/cbor_serializer.h"
#include "chronikel/cbor_values.h"
#include "chronikel/exceptions.h"
#include "support/hex.h"
#include "support/test_events.h"

namespace chronikel {
namespace {

using testing::ItemAdded;
using testing::toHex;

// Microseconds since the Unix epoch: 1740821400 whole seconds and 125000 microseconds, which the
// text form shortens to .125.
constexpr std::int64_t kMarch1 = 1740821400125000;  // 2025-03-01T09:30:00.125Z

// Stored events depend on this layout, so key order counts: the common fields come first, then the
// event's own. In the bytes, a7 opens a map of seven pairs and 67 a text of seven bytes. The
// timestamp has 24 bytes, too many for the first byte, so its length follows as 78 18. It is plain
// text here, without the date-time tag c0 that a DateTime value gets.
TEST(CborSerializerTest, EventBytesAreExact) {
  ItemAdded event(
      "a", 2, {.eventId = "evt_1", .metadata = {{"u", 1}}, .timestamp = DateTime(kMarch1, true)});
  // {"eventId": "evt_1", "timestamp": "2025-03-01T09:30:00.125Z", "version": 1,
  //  "metadata": {"u": 1}, "type": "ItemAdded", "item": "a", "count": 2}
  const std::string expected =
      "a7 67 65 76 65 6e 74 49 64 65 65 76 74 5f 31 "
      "69 74 69 6d 65 73 74 61 6d 70 78 18 32 30 32 35 2d 30 33 2d 30 31 54 30 39 3a 33 30 3a 30 "
      "30 2e 31 32 35 5a "
      "67 76 65 72 73 69 6f 6e 01 "
      "68 6d 65 74 61 64 61 74 61 a1 61 75 01 "
      "64 74 79 70 65 69 49 74 65 6d 41 64 64 65 64 "
      "64 69 74 65 6d 61 61 "
      "65 63 6f 75 6e 74 02";
  EXPECT_EQ(toHex(CborSerializer::serializeEvent(event)), expected);
}

TEST(CborSerializerTest, EventReadsBackThroughTheRegistry) {
  const EventRegistry registry = testing::testRegistry();
  ItemAdded event(
      "pear", 5,
      {.eventId = "evt_9", .metadata = {{"k", "v"}}, .timestamp = DateTime(kMarch1, false)});
  EventPtr back = CborSerializer::deserializeEvent(CborSerializer::serializeEvent(event),
                                                   "ItemAdded", registry);
  // The registry returns a base pointer. The cast to a reference throws if it built another type,
  // so the test cannot go on with a wrong object.
  const auto& typed = dynamic_cast<const ItemAdded&>(*back);
  EXPECT_EQ(typed.eventId(), "evt_9");
  EXPECT_EQ(typed.timestamp(), DateTime(kMarch1, false));
  EXPECT_EQ(typed.metadata(), (Metadata{{"k", "v"}}));
  EXPECT_EQ(typed.item(), "pear");
  EXPECT_EQ(typed.count(), 5);
}

TEST(CborSerializerTest, TypeMismatchHasNoCause) {
  const EventRegistry registry = testing::testRegistry();
  const Bytes bytes = CborSerializer::serializeEvent(ItemAdded("a", 1));
  try {
    // The type name inside the bytes is compared with the requested one. A mismatch is raised
    // directly and not wrapped, hence no cause.
    CborSerializer::deserializeEvent(bytes, "BlobAttached", registry);
    FAIL() << "no failure";
  } catch (const EventDeserializationException& e) {
    EXPECT_FALSE(e.hasCause());
    EXPECT_STREQ(e.what(),
                 "EventDeserializationException: Event type mismatch: expected BlobAttached, got "
                 "ItemAdded");
  }
}

TEST(CborSerializerTest, DeserializationFailuresCarryTheirCause) {
  const EventRegistry registry = testing::testRegistry();
  struct Case {
    Bytes bytes;
    const char* expected;
  };
  EventRegistry empty;
  // The array fails before any type can be read, and that error is wrapped as the cause. The other
  // two are maps, built with serializeMetadata, whose type is compared as printed: the number
  // gives 7 and the missing key gives null.
  const Case cases[] = {
      {encodeCbor(CborItem::array({})),
       "EventDeserializationException: Failed to deserialize event of type ItemAdded (caused by: "
       "Expected CBOR map, got List)"},
      {CborSerializer::serializeMetadata({{"type", 7}}),
       "EventDeserializationException: Event type mismatch: expected ItemAdded, got 7"},
      {CborSerializer::serializeMetadata({{"x", 1}}),
       "EventDeserializationException: Event type mismatch: expected ItemAdded, got null"},
  };
  for (const Case& c : cases) {
    try {
      CborSerializer::deserializeEvent(c.bytes, "ItemAdded", registry);
      // ADD_FAILURE lets the remaining cases run, where FAIL would return from the test.
      ADD_FAILURE() << "no failure";
    } catch (const EventDeserializationException& e) {
      EXPECT_STREQ(e.what(), c.expected);
    }
  }
  // The names match here, so the type check passes and the failure comes from the lookup in the
  // empty registry.
  try {
    CborSerializer::deserializeEvent(CborSerializer::serializeEvent(ItemAdded("a", 1)), "ItemAdded",
                                     empty);
    FAIL() << "no failure";
  } catch (const EventDeserializationException& e) {
    EXPECT_STREQ(e.what(),
                 "EventDeserializationException: Failed to deserialize event of type ItemAdded "
                 "(caused by: Event type ItemAdded not registered)");
  }
}

TEST(CborSerializerTest, SerializationFailuresAreWrapped) {
  try {
    CborSerializer::serializeEvent(testing::Unwritable());
    FAIL() << "no failure";
  } catch (const EventSerializationException& e) {
    EXPECT_STREQ(e.what(),
                 "EventSerializationException: Failed to serialize event Unwritable (caused by: no "
                 "map today)");
  }
  Value deep = 1;
  // 51 lists around the number are one more than the limit. The metadata map that holds them does
  // not use up a level.
  for (int i = 0; i < 51; ++i) deep = ValueList{deep};
  try {
    CborSerializer::serializeMetadata({{"deep", deep}});
    FAIL() << "no failure";
  } catch (const MetadataSerializationException& e) {
    EXPECT_STREQ(e.what(),
                 "MetadataSerializationException: Failed to serialize metadata (caused by: CBOR "
                 "serialization exceeded maximum depth of 50. Possible circular reference.)");
  }
}

TEST(CborSerializerTest, StatesOfEachShape) {
  testing::CartState cart(3, 2, DateTime(kMarch1, true));
  const Value cartBack =
      CborSerializer::deserializeState(CborSerializer::serializeState(cart), "CartState");
  // The type name does not bring back a CartState object; the result equals the map the state was
  // written from.
  EXPECT_EQ(cartBack, Value(cart.toMap()));

  const Bytes hello = CborSerializer::serializeState(Value("hello"));
  // A scalar state is written as JSON and the JSON as one CBOR text: five letters and two quotes
  // make the length 7, hence 67 and the 22 at both ends.
  EXPECT_EQ(toHex(hello), "67 22 68 65 6c 6c 6f 22");
  EXPECT_EQ(CborSerializer::deserializeState(hello, "String"), Value("hello"));
  EXPECT_EQ(CborSerializer::deserializeState(CborSerializer::serializeState(Value(42)), "int"),
            Value(42));

  // Lists inside a map state keep their structure.
  ValueMap map{{"runId", "r1"}, {"nodes", ValueList{"a", "b"}}};
  EXPECT_EQ(CborSerializer::deserializeState(CborSerializer::serializeState(Value(map)), "Map"),
            Value(map));
  // A text that is no JSON reads back as itself.
  EXPECT_EQ(CborSerializer::deserializeState(encodeCbor(CborItem::textString("plain")), "String"),
            Value("plain"));
}

TEST(CborSerializerTest, StateFailuresAreWrapped) {
  try {
    CborSerializer::serializeState(Value(DateTime(0, true)));
    FAIL() << "no failure";
  } catch (const StateSerializationException& e) {
    // rfind with position 0 tests for a prefix, which leaves the wording of the nested cause open.
    EXPECT_EQ(
        std::string(e.what()).rfind(
            "StateSerializationException: Failed to serialize state DateTime (caused by: ", 0),
        0u);
  }
  try {
    // 19 announces a two-byte number but only one byte follows, so decoding fails before the state
    // type matters.
    CborSerializer::deserializeState(testing::fromHex("19 01"), "CartState");
    FAIL() << "no failure";
  } catch (const StateDeserializationException& e) {
    EXPECT_EQ(std::string(e.what()).rfind(
                  "StateDeserializationException: Failed to deserialize state of type CartState "
                  "(caused by: Malformed CBOR",
                  0),
              0u);
  }
}

TEST(CborSerializerTest, EmptyMetadataIsOneByte) {
  // Empty metadata is still written, as a map of no pairs.
  EXPECT_EQ(toHex(CborSerializer::serializeMetadata({})), "a0");
}

TEST(EventRegistryTest, ResolvesAliasesAndReportsMissingTypes) {
  EventRegistry registry = testing::testRegistry();
  EXPECT_TRUE(registry.isRegistered("ItemAdded"));
  EXPECT_FALSE(registry.isRegistered("Gone"));
  EXPECT_EQ(registry.schemaVersion("ItemAdded"), 1);
  registry.addAlias("OldItemAdded", "ItemAdded");
  EXPECT_EQ(registry.resolve("OldItemAdded"), "ItemAdded");
  // A name without an alias resolves to itself, registered or not, so resolve does not tell
  // whether a type exists; isRegistered does, and it follows aliases.
  EXPECT_EQ(registry.resolve("Other"), "Other");
  EXPECT_TRUE(registry.isRegistered("OldItemAdded"));
  try {
    // A map without a type and a map with an unknown type fail with different texts, which keeps
    // damaged data apart from a missing registration.
    registry.fromMap({{"x", 1}});
    FAIL() << "no failure";
  } catch (const InvalidArgumentError& e) {
    EXPECT_STREQ(e.what(), "Event type not found in map");
  }
  try {
    registry.fromMap({{"type", "Gone"}});
    FAIL() << "no failure";
  } catch (const InvalidArgumentError& e) {
    EXPECT_STREQ(e.what(), "Event type Gone not registered");
  }
}

}  // namespace
}  // namespace chronikel
