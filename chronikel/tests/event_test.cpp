/*
 * Checks what events, commands and states carry besides their own data, and the maps, texts and
 * comparisons built from it. An event takes its base fields from optional arguments or defaults,
 * writes them into an ordered map ahead of its own type's fields, and can read them back from that
 * map. Events and commands compare by id, states by type and version. Timestamps are checked
 * against two clock readings around the construction, against a clock set by hand, or against a
 * given value.
 */
#include <gtest/gtest.h>

#include "base/clock.h"
#include "chronikel/command.h"
#include "chronikel/event.h"
#include "chronikel/state.h"
#include "support/test_events.h"

namespace chronikel {
namespace {

using testing::AddItem;
using testing::CartState;
using testing::ItemAdded;
using testing::OtherState;

constexpr std::int64_t kEventStampMarch1 = 1740821400125000;  // 2025-03-01T09:30:00.125Z

TEST(EventTest, DefaultsGiveIdVersionEmptyMetadataAndNow) {
  // The default timestamp comes from the running clock, so it can't be compared with a fixed
  // value; it must lie between a reading before and one after the construction.
  const auto before = DateTime::nowLocal(base::SystemClock()).microsSinceEpoch();
  ItemAdded event("apple", 1);
  const auto after = DateTime::nowLocal(base::SystemClock()).microsSinceEpoch();
  EXPECT_EQ(event.eventId().rfind("evt_", 0), 0u);
  // 4 characters of prefix and 36 of UUID text. Index 18 is 4 + 14, the place of the version digit
  // in a UUID, which is 4 for a random one.
  EXPECT_EQ(event.eventId().size(), 40u);
  EXPECT_EQ(event.eventId()[18], '4');
  EXPECT_EQ(event.version(), 1);
  EXPECT_TRUE(event.metadata().empty());
  EXPECT_FALSE(event.timestamp().isUtc());
  EXPECT_GE(event.timestamp().microsSinceEpoch(), before);
  EXPECT_LE(event.timestamp().microsSinceEpoch(), after);
}

TEST(EventTest, MetadataIsCopiedAtConstruction) {
  Metadata given{{"user", "ann"}};
  ItemAdded event("apple", 1, {.metadata = given});
  // Changes to the caller's map after construction must not reach the event, nor must changes to
  // the map taken from persistableMetadata.
  given.set("user", "bob");
  given.set("extra", 1);
  EXPECT_EQ(event.metadata(), (Metadata{{"user", "ann"}}));
  Metadata copy = event.persistableMetadata();
  copy.set("user", "changed");
  EXPECT_EQ(event.metadata().find("user")->asText(), "ann");
}

TEST(EventTest, MapListsBaseKeysFirstInOrder) {
  ItemAdded event("apple", 3,
                  {.eventId = "evt_1",
                   .metadata = {{"k", "v"}},
                   .timestamp = DateTime(kEventStampMarch1, true)});
  std::vector<std::string> keys;
  for (const auto& entry : event.toMap()) keys.push_back(entry.first);
  // The order is part of the contract: the base fields, then the type name, then the fields of
  // ItemAdded itself.
  EXPECT_EQ(keys, (std::vector<std::string>{"eventId", "timestamp", "version", "metadata", "type",
                                            "item", "count"}));
  const ValueMap map = event.toMap();
  EXPECT_EQ(map.find("timestamp")->asText(), "2025-03-01T09:30:00.125Z");
  EXPECT_EQ(map.find("version")->asInt(), 1);
  EXPECT_EQ(map.find("type")->asText(), "ItemAdded");
  EXPECT_EQ(map.find("metadata")->asMap(), (ValueMap{{"k", "v"}}));
}

TEST(EventTest, EqualityFollowsTheIdOnly) {
  ItemAdded a("apple", 1, {.eventId = "evt_same", .timestamp = DateTime(1, true)});
  ItemAdded b("pear", 2, {.eventId = "evt_same", .timestamp = DateTime(2, false)});
  // Same content as the first event but another id, so it is unequal, while the second differs in
  // item, count and time and is still equal.
  ItemAdded c("apple", 1, {.eventId = "evt_other", .timestamp = DateTime(1, true)});
  EXPECT_TRUE(a == b);
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_FALSE(a == c);
}

TEST(EventTest, TextForm) {
  ItemAdded event("apple", 1, {.eventId = "evt_1", .timestamp = DateTime(kEventStampMarch1, true)});
  EXPECT_EQ(event.toString(),
            "ItemAdded(id: evt_1, timestamp: 2025-03-01T09:30:00.125Z, version: 1)");
}

TEST(EventTest, BaseFieldsReadBackFromTheMap) {
  ItemAdded event(
      "apple", 1,
      {.eventId = "evt_1", .metadata = {{"a", 1}}, .timestamp = DateTime(kEventStampMarch1, true)});
  // The map holds the timestamp as text, so this also shows that the instant and its UTC flag
  // survive the way through that text.
  Event::Fields fields = Event::baseFieldsFromMap(event.toMap());
  EXPECT_EQ(fields.eventId, "evt_1");
  EXPECT_EQ(fields.timestamp, DateTime(kEventStampMarch1, true));
  EXPECT_EQ(fields.metadata, (Metadata{{"a", 1}}));
}

TEST(CommandTest, IdTimestampMetadataAndMap) {
  // The stamp is a whole number of milliseconds, so dividing by 1000 loses nothing and the
  // command's timestamp can be compared exactly.
  base::ManualClock clock(base::fromUnixMillis(kEventStampMarch1 / 1000));
  class Probe final : public Command {
   public:
    explicit Probe(const base::Clock& clock) : Command("cmd_1", clock) {}
    std::string typeName() const override { return "Probe"; }
  } command(clock);
  EXPECT_EQ(command.timestamp(), DateTime(kEventStampMarch1, false));
  EXPECT_TRUE(command.metadata().empty());
  command.metadata().set("trace", "t1");
  std::vector<std::string> keys;
  for (const auto& entry : command.toMap()) keys.push_back(entry.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"commandId", "timestamp", "metadata", "type"}));
  EXPECT_EQ(command.toMap().find("metadata")->asMap(), (ValueMap{{"trace", "t1"}}));
  // Only the start is compared: the timestamp that follows is a local value, written without a
  // fixed text to expect.
  EXPECT_EQ(command.toString().rfind("Probe(id: cmd_1, timestamp: ", 0), 0u);
}

TEST(CommandTest, GeneratedIdsAreUniqueAndEqualityFollowsTheId) {
  AddItem a("apple");
  AddItem b("apple");
  EXPECT_EQ(a.commandId().rfind("cmd_", 0), 0u);
  EXPECT_EQ(a.commandId().size(), 40u);
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a == a);
}

TEST(StateTest, EqualityIsTypeAndVersion) {
  EXPECT_TRUE(CartState(2, 1, DateTime(1, true)) == CartState(2, 5, DateTime(9, false)));
  EXPECT_EQ(CartState(2, 1).hash(), CartState(2, 7).hash());
  EXPECT_FALSE(CartState(2) == CartState(3));
  // The casts make both operands plain State references, so the comparison has to tell the types
  // apart at run time; the versions are equal.
  EXPECT_FALSE(static_cast<const State&>(CartState(2)) == static_cast<const State&>(OtherState(2)));
}

TEST(StateTest, MapAndTextForm) {
  CartState state(4, 2, DateTime(kEventStampMarch1, true));
  std::vector<std::string> keys;
  for (const auto& entry : state.toMap()) keys.push_back(entry.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "lastModified", "type", "items"}));
  EXPECT_EQ(state.toString(), "CartState(version: 4, lastModified: 2025-03-01T09:30:00.125Z)");
  // A state built without a time has the epoch as a local value, not the current time.
  EXPECT_EQ(OtherState(1).lastModified(), DateTime(0, false));
}

}  // namespace
}  // namespace chronikel
