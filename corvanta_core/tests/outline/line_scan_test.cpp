#include "outline/line_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace corvanta::detail::scan {
namespace {

// A line is plain when every character is printable ASCII; each character
// that is not, at every place of texts as long as a few words and a tail.
TEST(LineScan, APlainLineHasOnlyPrintableAscii) {
  const std::string base = "customer [master] name*, amount:money";
  EXPECT_TRUE(isPlain(base));
  EXPECT_TRUE(isPlain(""));
  EXPECT_TRUE(isPlain(" ~"));
  for (const int c : {0x00, 0x09, 0x0a, 0x1f, 0x7f, 0x80, 0xc3, 0xff}) {
    for (std::size_t at = 0; at < base.size(); ++at) {
      std::string line = base;
      line[at] = static_cast<char>(c);
      EXPECT_FALSE(isPlain(line)) << "character " << c << " at " << at;
      EXPECT_FALSE(isPlain(std::string_view(line).substr(at))) << "character " << c << " first";
    }
  }
}

}  // namespace
}  // namespace corvanta::detail::scan
