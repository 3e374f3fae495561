/*
 * Checks the conversion between Value and CBOR bytes in both directions and along two routes. One
 * goes through CborItem trees, with toCbor and encodeCbor for writing and decodeCbor and fromCbor
 * for reading; the other goes straight between values and bytes with encodeMap and decodeValue.
 * The routes have to agree on bytes, results and refusals, so a change to one usually needs the
 * same change in the other. A shared table of values and their hex feeds both the single-value
 * test and the map test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "chronikel/cbor_item.h"
#include "chronikel/cbor_values.h"
#include "chronikel/exceptions.h"
#include "support/hex.h"

namespace chronikel {
namespace {

using testing::fromHex;
using testing::toHex;

std::string encodeHex(const Value& value) { return toHex(encodeCbor(CborValues::toCbor(value))); }
// Takes the item route both ways; decodeValue is compared in separate tests.
Value roundTrip(const Value& value) {
  return CborValues::fromCbor(decodeCbor(encodeCbor(CborValues::toCbor(value))));
}

// The hex is compared as text with the output of toHex, so it needs lower-case digits and single
// spaces.
struct Vector {
  Value value;
  const char* hex;
};

// Depth counts the lists and not the number inside: 0 gives 7 and 2 gives [[7]].
Value nestedLists(int depth) {
  Value value = 7;
  for (int i = 0; i < depth; ++i) value = ValueList{value};
  return value;
}

// Each kind of value with its exact encoding.
const std::vector<Vector>& kindVectors() {
  // The integers sit on both sides of each change in width: 23 fits into the first byte, 24 needs
  // one more, 256 two and 65536 four. A negative n is stored as -1 - n, so -25 becomes 24, written
  // 38 18. The table is static because callers get a reference to it.
  static const std::vector<Vector> vectors = {
      {Value(), "f6"},
      {false, "f4"},
      {true, "f5"},
      {0, "00"},
      {23, "17"},
      {24, "18 18"},
      {255, "18 ff"},
      {256, "19 01 00"},
      {65535, "19 ff ff"},
      {65536, "1a 00 01 00 00"},
      {std::int64_t{2147483647}, "1a 7f ff ff ff"},
      {std::int64_t{2147483648}, "1a 80 00 00 00"},
      {std::int64_t{4294967296}, "1b 00 00 00 01 00 00 00 00"},
      {std::numeric_limits<std::int64_t>::max(), "1b 7f ff ff ff ff ff ff ff"},
      {-1, "20"},
      {-24, "37"},
      {-25, "38 18"},
      {std::int64_t{-2147483649}, "3a 80 00 00 00"},
      {std::numeric_limits<std::int64_t>::min(), "3b 7f ff ff ff ff ff ff ff"},
      {1.5, "f9 3e 00"},
      {0.0, "f9 00 00"},
      {-0.0, "f9 80 00"},
      {65504.0, "f9 7b ff"},
      {5.960464477539063e-8, "f9 00 01"},
      {100000.0, "fa 47 c3 50 00"},
      {3.4028234663852886e+38, "fa 7f 7f ff ff"},
      {0.1, "fb 3f b9 99 99 99 99 99 9a"},
      {1.0e300, "fb 7e 37 e4 3c 88 00 75 9c"},
      {std::numeric_limits<double>::quiet_NaN(), "f9 7e 00"},
      {std::numeric_limits<double>::infinity(), "f9 7c 00"},
      {-std::numeric_limits<double>::infinity(), "f9 fc 00"},
      {"", "60"},
      {"a", "61 61"},
      {"\xc3\xbc", "62 c3 bc"},
      {Bytes{1, 2, 3}, "43 01 02 03"},
      {DateTime(1740821400125000, true),
       "c0 78 18 32 30 32 35 2d 30 33 2d 30 31 54 30 39 3a 33 30 3a 30 30 2e 31 32 35 5a"},
      {ValueList{1, "a"}, "82 01 61 61"},
      {ValueMap{{"a", 1}, {"b", ValueList{}}}, "a2 61 61 01 61 62 80"},
      {ValueMap{}, "a0"},
  };
  return vectors;
}

// A double takes the shortest width that holds it exactly: 1.5 fits in half precision (f9),
// 100000.0 needs single (fa) and 0.1 needs double (fb). Negative zero keeps its sign, and a
// DateTime is a text under tag c0.
TEST(CborValuesTest, EncodesEachKindToItsExactBytes) {
  for (const Vector& v : kindVectors()) {
    EXPECT_EQ(encodeHex(v.value), v.hex) << v.value.toString();
  }
}

// The one-pass encoding of a map writes the bytes of the items' encoding.
TEST(CborValuesTest, EncodedMapsHoldTheBytesOfTheirItems) {
  for (const Vector& v : kindVectors()) {
    // a1 opens a map of one pair and 61 76 is the key "v". The value's bytes must follow exactly
    // as they are written on their own.
    EXPECT_EQ(toHex(CborValues::encodeMap(ValueMap{{"v", v.value}})),
              "a1 61 76 " + std::string(v.hex))
        << v.value.toString();
  }
  // These counts put the list on both sides of the switch to indefinite length at 256. The map
  // gets one more entry below, so it has 256 or 257 and is indefinite both times.
  for (std::size_t count : {255u, 256u}) {
    ValueList list;
    ValueMap map;
    for (std::size_t i = 0; i < count; ++i) {
      // The cast keeps the arithmetic signed; with size_t the first element would wrap instead of
      // being -3. The values then grow through 997 to above 65535, covering several integer
      // widths.
      list.push_back(std::int64_t(i) * 1000 - 3);
      map.set("k" + std::to_string(i),
              ValueMap{{"n", list.size() % 2 ? Value(static_cast<std::int64_t>(list.size()))
                                             : Value("x")}});
    }
    map.set("list", list);
    // Places the large map below another map, so that its header and closing break are also
    // checked at an inner level.
    const ValueMap nested{{"a", ValueMap{{"b", ValueList{Value(), true, 2.5, Bytes{7}}}}},
                          {"map", map}};
    for (const ValueMap& value : {map, nested}) {
      EXPECT_EQ(CborValues::encodeMap(value), encodeCbor(CborValues::toCbor(value)));
    }
  }
  EXPECT_EQ(toHex(CborValues::encodeMap(ValueMap{})), "a0");
}

TEST(CborValuesTest, EncodedMapsRefuseWhatTheItemsRefuse) {
  // Fifty lists inside the map are still accepted; the first case below adds one more.
  EXPECT_NO_THROW(CborValues::encodeMap(ValueMap{{"v", nestedLists(50)}}));
  const struct {
    ValueMap map;
    const char* error;
  } cases[] = {
      {ValueMap{{"v", nestedLists(51)}},
       "CBOR serialization exceeded maximum depth of 50. Possible circular reference."},
      {ValueMap{{"\xff", 1}}, "CBOR text string is not valid UTF-8"},
      {ValueMap{{"v", ValueList{"ok", "\xc3"}}}, "CBOR text string is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    try {
      CborValues::encodeMap(c.map);
      ADD_FAILURE() << "no failure: " << c.error;
    } catch (const std::exception& e) {
      // Caught by the common base class, so the text decides here and not the exception type. The
      // two UTF-8 cases cover a key and a text inside a list: ff cannot occur in UTF-8, and c3
      // lacks its second byte.
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(CborValuesTest, ValuesReadBackUnchanged) {
  // The integers lie just beyond or at the 32-bit and 64-bit limits. The first DateTime has 250
  // microseconds below the millisecond, which its text form must not drop.
  const Value values[] = {std::int64_t{2147483647},
                          std::int64_t{2147483648},
                          std::int64_t{-2147483649},
                          std::numeric_limits<std::int64_t>::max(),
                          std::numeric_limits<std::int64_t>::min(),
                          0.1,
                          1.5,
                          "text",
                          Bytes{0, 255},
                          DateTime(1740821400125250, true),
                          DateTime(1740821400125000, false),
                          ValueMap{{"x", ValueList{1, 2.5, Value(), true}}}};
  for (const Value& value : values) EXPECT_EQ(roundTrip(value), value) << value.toString();
  // NaN is unequal to itself, so it cannot go through the comparison above.
  EXPECT_TRUE(std::isnan(roundTrip(std::numeric_limits<double>::quiet_NaN()).asDouble()));
}

TEST(CborValuesTest, LengthsFrom256OnAreIndefinite) {
  for (std::size_t count : {255u, 256u}) {
    ValueList list;
    ValueMap map;
    for (std::size_t i = 0; i < count; ++i) {
      list.push_back(0);
      map.set("k" + std::to_string(i), 0);
    }
    const Bytes listBytes = encodeCbor(CborValues::toCbor(list));
    const Bytes mapBytes = encodeCbor(CborValues::toCbor(map));
    if (count == 255) {
      // 98 and b8 announce a list and a map whose count is in the next byte, here ff for 255.
      EXPECT_EQ(toHex({listBytes.begin(), listBytes.begin() + 2}), "98 ff");
      EXPECT_EQ(toHex({mapBytes.begin(), mapBytes.begin() + 2}), "b8 ff");
    } else {
      EXPECT_EQ(listBytes.front(), 0x9f);
      // The last element is a zero byte, so this ff can only be the break that closes the list;
      // the same holds for the map.
      EXPECT_EQ(listBytes.back(), 0xff);
      EXPECT_EQ(mapBytes.front(), 0xbf);
      EXPECT_EQ(mapBytes.back(), 0xff);
    }
    // Readers must get the same value from either form of length.
    EXPECT_EQ(roundTrip(list), Value(list));
    EXPECT_EQ(roundTrip(map), Value(map));
  }
}

TEST(CborValuesTest, DepthLimitRefusesTheFiftyFirstLevel) {
  EXPECT_NO_THROW(CborValues::toCbor(nestedLists(50)));
  try {
    // The limit already applies while the items are built, before any byte is written.
    CborValues::toCbor(nestedLists(51));
    FAIL() << "no failure";
  } catch (const InvalidStateError& e) {
    EXPECT_STREQ(e.what(),
                 "CBOR serialization exceeded maximum depth of 50. Possible circular reference.");
  }
}

TEST(CborValuesTest, MapKeysReadBackAsTheirTextForm) {
  // Children alternate between key and value. Keys of a ValueMap are texts, so the integer 1 is
  // read as "1" and the boolean as "true".
  CborItem inner = CborItem::map({CborItem::integer(1), CborItem::textString("one"),
                                  CborItem::boolean(true), CborItem::integer(2)});
  CborItem outer = CborItem::map({CborItem::textString("nested"), inner});
  Value value = CborValues::fromCbor(decodeCbor(encodeCbor(outer)));
  EXPECT_EQ(CborValues::decodeValue(encodeCbor(outer)), value);
  const ValueMap& nested = value.asMap().find("nested")->asMap();
  EXPECT_EQ(nested.find("1")->asText(), "one");
  EXPECT_EQ(nested.find("true")->asInt(), 2);
}

TEST(CborValuesTest, ReadsOtherItemShapes) {
  struct Case {
    const char* hex;
    Value expected;
  };
  // Forms that other encoders may write. A big number's bytes are its magnitude: 01 00 is 256, and
  // under the negative tag 00 means -1 - 0 = -1. Undefined and unassigned simple values become
  // descriptive texts and do not fail, and a tag without a meaning here is dropped. Both wider
  // encodings of 1.5 equal the value this encoder writes in half precision.
  const Case cases[] = {
      {"c0 65 68 65 6c 6c 6f", "hello"},         // tag 0 on a text that is no date-time
      {"d8 20 63 61 62 63", "abc"},              // another tag on a text
      {"c2 42 01 00", 256},                      // positive big number
      {"c3 41 00", -1},                          // negative big number
      {"f7", "undefined"},                       // undefined
      {"f0", "simple(16)"},                      // unassigned simple value
      {"5f 41 01 42 02 03 ff", Bytes{1, 2, 3}},  // indefinite byte string
      {"7f 61 61 61 62 ff", "ab"},               // indefinite text string
      {"fa 3f c0 00 00", 1.5},                   // single precision
      {"fb 3f f8 00 00 00 00 00 00", 1.5},       // double precision
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CborValues::fromCbor(decodeCbor(fromHex(c.hex))), c.expected) << c.hex;
    // The direct reader must treat these shapes just as the item route does.
    EXPECT_EQ(CborValues::decodeValue(fromHex(c.hex)), c.expected) << c.hex;
  }
}

}  // namespace
}  // namespace chronikel
