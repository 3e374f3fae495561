/*
 * Checks that Sha1Stream, fed in pieces of several sizes, gives the digest that sha1 gives for the
 * whole text, and that finish leaves the stream ready for a new one.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/sha1.h"

namespace base {
namespace {

TEST(Sha1StreamTest, PiecesGiveTheDigestOfTheWholeText) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += static_cast<char>('a' + i % 26);
  // SHA-1 works on blocks of 64 bytes, so pieces of 63, 64 and 65 end just before, on and past the
  // first block's end.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65},
                                  std::size_t{4096}, text.size()}) {
    Sha1Stream stream;
    for (std::size_t at = 0; at < text.size(); at += piece) {
      stream.update(std::string_view(text).substr(at, piece));
    }
    EXPECT_EQ(stream.finish(), sha1(text)) << piece;
  }
}

TEST(Sha1StreamTest, FinishStartsTheNextDigest) {
  Sha1Stream stream;
  EXPECT_EQ(stream.finish(), sha1(""));
  stream.update("a");
  stream.update("");
  stream.update("bc");
  EXPECT_EQ(stream.finish(), sha1("abc"));
  stream.update("abc");
  Sha1Stream moved = std::move(stream);
  EXPECT_EQ(moved.finish(), sha1("abc"));
  EXPECT_EQ(moved.finish(), sha1(""));
}

}  // namespace
}  // namespace base
