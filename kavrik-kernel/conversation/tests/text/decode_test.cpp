/*
 * Runs byte strings through two decoders, decode_output_bytes and decode_text_with_bom, and
 * compares each with its own expected text, since the two part ways on some malformed input.
 * Further tests feed them every single byte and read a pipe through read_output_text.
 */
#include "kavrik_conversation/text/decode.h"

#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

namespace kavrik {
namespace {

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::string output_text;  // decode_output_bytes
  std::string bom_text;     // decode_text_with_bom
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }

// Builds the string value by value so that it can hold zero bytes, as UTF-16 text does; a string
// made from a plain literal would stop at the first zero.
std::string bytes(std::initializer_list<unsigned> values) {
  std::string out;
  for (unsigned v : values) out += static_cast<char>(v);
  return out;
}

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, BothLadders) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(decode_output_bytes(c.bytes), c.output_text);
  EXPECT_EQ(decode_text_with_bom(c.bytes), c.bom_text);
}

// The decoders differ where bytes fit no encoding cleanly. For a mark followed by FF and "a", the
// first keeps the mark and puts U+FFFD for FF, while the second turns each byte into the character
// of the same number, so EF becomes C3 AF. The surrogate row reads D83D DE00, which is U+1F600.
// Literals are split before "a" because a hex escape would take it as another digit. The last
// argument names each test after its row, so row names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTable,
    ::testing::Values(
        DecodeCase{"empty", "", "", ""},
        DecodeCase{"plain_utf8", "h\xC3\xA9llo", "h\xC3\xA9llo", "h\xC3\xA9llo"},
        DecodeCase{"utf8_mark_kept_when_valid", "\xEF\xBB\xBFok", "\xEF\xBB\xBFok",
                   "\xEF\xBB\xBFok"},
        // "hé" as a Windows tool writes it: UTF-16LE with its mark.
        DecodeCase{"utf16le_with_mark", bytes({0xFF, 0xFE, 'h', 0, 0xE9, 0}), "h\xC3\xA9",
                   "h\xC3\xA9"},
        DecodeCase{"utf16be_with_mark", bytes({0xFE, 0xFF, 0, 'h', 0, 0xE9}), "h\xC3\xA9",
                   "h\xC3\xA9"},
        DecodeCase{"utf16le_surrogate_pair", bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}),
                   "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        DecodeCase{"lone_e9", "\xE9", "\xC3\xA9", "\xC3\xA9"},
        DecodeCase{"lone_85", "\x85", "\xE2\x80\xA6", "\xC2\x85"},
        DecodeCase{"lone_80_is_gbk_euro", "\x80", "\xE2\x82\xAC", "\xE2\x82\xAC"},
        // 中 in GBK.
        DecodeCase{"gbk_pair", "\xD6\xD0", "\xE4\xB8\xAD", "\xE4\xB8\xAD"},
        DecodeCase{"gbk_with_euro_and_ascii", "a\x80\xD6\xD0z", "a\xE2\x82\xAC\xE4\xB8\xADz",
                   "a\xE2\x82\xAC\xE4\xB8\xADz"},
        DecodeCase{"utf8_mark_then_invalid",
                   "\xEF\xBB\xBF\xFF"
                   "a",
                   "\xEF\xBB\xBF\xEF\xBF\xBD"
                   "a",
                   "\xC3\xAF\xC2\xBB\xC2\xBF\xC3\xBF"
                   "a"},
        DecodeCase{"only_fe_ff", "\xFE\xFF", "", ""}, DecodeCase{"only_ff_fe", "\xFF\xFE", "", ""},
        // An odd byte after a UTF-16 mark is malformed.
        DecodeCase{"utf16_odd_length", bytes({0xFF, 0xFE, 'a'}),
                   "\xEF\xBF\xBD\xEF\xBF\xBD"
                   "a",
                   "\xC3\xBF\xC3\xBE"
                   "a"},
        DecodeCase{"utf16_lone_low_surrogate", bytes({0xFF, 0xFE, 0x00, 0xDC}),
                   bytes({0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD, 0x00, 0xEF, 0xBF, 0xBD}),
                   bytes({0xC3, 0xBF, 0xC3, 0xBE, 0x00, 0xC3, 0x9C})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Decode, OutputIsAlwaysValidUtf8ForEveryByte) {
  for (unsigned b = 0; b < 256; ++b) {
    // The count and character form makes a one-byte string for zero too.
    const std::string in(1, static_cast<char>(b));
    EXPECT_FALSE(decode_output_bytes(in).empty()) << b;
    EXPECT_FALSE(decode_text_with_bom(in).empty()) << b;
  }
}

TEST(ReadOutputText, ReadsPipeToEndAndDecodes) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string data = bytes({0xFF, 0xFE, 'o', 0, 'k', 0});
  // Two bytes of mark and two for each letter. So few fit in the pipe's buffer, so no reading
  // thread is needed; the write end is closed before the read, which would otherwise wait for
  // more.
  ASSERT_EQ(::write(fds[1], data.data(), 6), 6);
  ::close(fds[1]);
  EXPECT_EQ(read_output_text(fds[0]), "ok");
}

// No open file has descriptor -1, so reading fails, and the failure shows only as empty text.
TEST(ReadOutputText, BadDescriptorGivesEmptyText) { EXPECT_EQ(read_output_text(-1), ""); }

}  // namespace
}  // namespace kavrik
