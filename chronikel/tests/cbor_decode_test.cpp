#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chronikel/cbor_item.h"
#include "chronikel/cbor_serializer.h"
#include "chronikel/cbor_values.h"
#include "chronikel/exceptions.h"
#include "support/hex.h"
#include "support/test_events.h"

namespace chronikel {
namespace {

using testing::fromHex;

TEST(CborDecodeTest, RefusesMalformedInput) {
  const char* damaged[] = {
      "",                            // nothing
      "19 01",                       // truncated argument
      "63 61 62",                    // text shorter than its length
      "5a ff ff ff ff 00",           // length far beyond the input
      "9b 7f ff ff ff ff ff ff ff",  // huge array count
      "bb 7f ff ff ff ff ff ff ff",  // huge map count
      "9f 01 02",                    // indefinite array without break
      "ff",                          // break outside a container
      "1c",                          // reserved additional information
      "f8 10",                       // simple value in two bytes below 32
      "5f 61 61 ff",                 // text chunk inside a byte string
      "62 c3 28",                    // invalid UTF-8
      "01 02",                       // trailing bytes
      "a1 61 61",                    // map without its value
  };
  for (const char* hex : damaged) {
    EXPECT_THROW(decodeCbor(fromHex(hex)), CborDecodeError) << hex;
    EXPECT_THROW(CborValues::decodeValue(fromHex(hex)), CborDecodeError) << hex;
  }
}

TEST(CborDecodeTest, LimitsNestingDepthWithoutCrashing) {
  Bytes deep(100000, 0x81);
  deep.push_back(0x00);
  EXPECT_THROW(decodeCbor(deep), CborDecodeError);
  Bytes deepTags(100000, 0xc6);
  deepTags.push_back(0x00);
  EXPECT_THROW(decodeCbor(deepTags), CborDecodeError);
  Bytes atLimit(kMaxDecodeNesting, 0x81);
  atLimit.push_back(0x00);
  EXPECT_NO_THROW(decodeCbor(atLimit));
  EXPECT_NO_THROW(CborValues::decodeValue(atLimit));
  atLimit.insert(atLimit.begin(), 0x81);
  EXPECT_THROW(decodeCbor(atLimit), CborDecodeError);
  EXPECT_THROW(CborValues::decodeValue(atLimit), CborDecodeError);
  for (const Bytes& deepest : {deep, deepTags}) {
    EXPECT_THROW(CborValues::decodeValue(deepest), CborDecodeError);
  }
}

// A map of many keys decodes in one pass; a repeated key keeps its first
// place and takes the last value, as set() does.
TEST(CborDecodeTest, LargeMapsKeepOrderAndTheRuleForRepeatedKeys) {
  std::vector<CborItem> children;
  for (int i = 0; i < 3000; ++i) {
    children.push_back(CborItem::textString("k" + std::to_string(i % 2000)));
    children.push_back(CborItem::integer(i));
  }
  const Value value = CborValues::decodeValue(encodeCbor(CborItem::map(std::move(children))));
  const ValueMap& map = value.asMap();
  ASSERT_EQ(map.size(), 2000u);
  EXPECT_EQ(map.begin()->first, "k0");
  EXPECT_EQ(map.find("k0")->asInt(), 2000);
  EXPECT_EQ(map.find("k1999")->asInt(), 1999);
  EXPECT_EQ(map.find("k2000"), nullptr);
  EXPECT_EQ(value, CborValues::fromCbor(decodeCbor(encodeCbor(CborValues::toCbor(value)))));
  ValueMap copy = map;
  EXPECT_TRUE(copy.erase("k5"));
  EXPECT_FALSE(copy.erase("k5"));
  EXPECT_EQ(copy.find("k5"), nullptr);
  EXPECT_EQ(copy.find("k6")->asInt(), 2006);
  EXPECT_EQ(copy.size(), 1999u);
}

TEST(CborDecodeTest, MapsOfEverySizeAndRepeatReadAsSetWouldBuildThem) {
  // Each entry of the map read straight into values against the same map
  // built key by key through set(), from the items.
  struct Repeat {
    const char* name;
    int (*keyOf)(int entry, int entries);
  };
  const std::vector<Repeat> repeats = {
      {"distinct keys", [](int entry, int) { return entry; }},
      {"each key twice", [](int entry, int entries) { return entry % std::max(1, entries / 2); }},
      {"one key", [](int, int) { return 7; }},
      {"repeats far apart",
       [](int entry, int entries) { return (entry * 7) % std::max(1, entries / 3); }}};
  for (const Repeat& repeat : repeats) {
    for (const int entries : {0, 1, 8, 9, 17, 1000}) {
      SCOPED_TRACE(std::string(repeat.name) + ", " + std::to_string(entries) + " entries");
      std::vector<CborItem> children;
      for (int i = 0; i < entries; ++i) {
        children.push_back(CborItem::textString("k" + std::to_string(repeat.keyOf(i, entries))));
        children.push_back(CborItem::integer(i));
      }
      const Bytes bytes = encodeCbor(CborItem::map(std::move(children)));
      const Value read = CborValues::decodeValue(bytes);
      const Value built = CborValues::fromCbor(decodeCbor(bytes));
      ASSERT_EQ(read, built);
      for (const auto& [key, value] : built.asMap()) {
        ASSERT_NE(read.asMap().find(key), nullptr) << key;
        EXPECT_EQ(*read.asMap().find(key), value) << key;
      }
      EXPECT_EQ(read.asMap().find("absent"), nullptr);
    }
  }
}

TEST(CborDecodeTest, ReadsBackTheDeepestValueTheEncoderWrites) {
  Value deepest = ValueList{DateTime(0, true)};
  for (int i = 0; i < 49; ++i) deepest = ValueList{deepest};
  const Bytes bytes = CborSerializer::serializeMetadata(ValueMap{{"deep", deepest}});
  EXPECT_EQ(CborValues::fromCbor(decodeCbor(bytes)), Value(ValueMap{{"deep", deepest}}));
}

TEST(CborDecodeTest, DamagedEventBytesFailWithTheDeserializationError) {
  const EventRegistry registry = testing::testRegistry();
  const Bytes good = CborSerializer::serializeEvent(testing::ItemAdded("apple", 2));
  // Every truncation and every single flipped byte either decodes or fails
  // with the deserialization error; nothing else escapes.
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    Bytes part(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_THROW(CborSerializer::deserializeEvent(part, "ItemAdded", registry),
                 EventDeserializationException);
  }
  for (std::size_t at = 0; at < good.size(); ++at) {
    for (std::uint8_t flip : {0x01, 0x20, 0x80, 0xff}) {
      Bytes damaged = good;
      damaged[at] ^= flip;
      try {
        CborSerializer::deserializeEvent(damaged, "ItemAdded", registry);
      } catch (const EventDeserializationException&) {
      }
    }
  }
}

TEST(CborDecodeTest, DeepStateBytesFailWithTheStateError) {
  Bytes deep(5000, 0x81);
  deep.push_back(0x00);
  EXPECT_THROW(CborSerializer::deserializeState(deep, "Map"), StateDeserializationException);
  // A JSON text nested deeper than the limit is refused too.
  std::string json(5000, '[');
  json += std::string(5000, ']');
  const Bytes text = encodeCbor(CborItem::textString(json));
  EXPECT_THROW(CborSerializer::deserializeState(text, "List"), StateDeserializationException);
}

}  // namespace
}  // namespace chronikel
