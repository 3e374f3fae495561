/*
 * Checks hand-written cell scanners against regular expressions: a scanner must say yes to a text
 * exactly when its pattern matches the whole of it. Tables pair scanners with patterns, two
 * generators build texts, and the tests run both sides over hand-picked cells, over every short
 * text of a small alphabet, and over one-character changes of longer well-formed texts. The
 * pattern is the reference, so no test states an expected answer itself, and a pattern must be
 * edited together with its scanner.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/regex.h"
#include "csv/csv_patterns.h"

namespace corvanta::detail {
namespace {

// Each hand-written scanner beside the pattern it stands for.
struct Shape {
  const char* name;
  bool (*scan)(std::string_view);
  const char* pattern;
};

// The order matters: the date-time change test takes its entry by position, as kShapes[4]. A new
// shape belongs at the end, or that index must move with it.
const Shape kShapes[] = {
    {"int", isIntText, R"(^-?(0|[1-9]\d{0,2}(,\d{3})+|[1-9]\d*)$)"},
    {"decimal", isDecimalText, R"(^-?(\d{1,3}(,\d{3})+|\d+)?\.\d+$|^-?\d+\.$)"},
    {"percent", isPercentText, R"(^-?\d+(\.\d+)?\s?%$)"},
    {"iso date", isIsoDateText, R"(^\d{4}-\d{2}-\d{2}$)"},
    {"iso date-time", isIsoDateTimeText,
     R"(^\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}(:\d{2}(\.\d+)?)?(Z|[+-]\d{2}:?\d{2})?$)"},
};

// Compiles the pattern on each call, which the short hand-picked lists can bear; expectAgreement
// compiles once for its far longer ones. An empty result from fullMatch counts as no match.
bool patternMatches(const Shape& shape, std::string_view text) {
  const base::Regex regex = base::Regex::fixed(shape.pattern, base::Regex::Mode::Ascii);
  return regex.fullMatch(text).value_or(false);
}

// Every text of up to `longest` characters of `alphabet`.
std::vector<std::string> everyText(std::string_view alphabet, std::size_t longest) {
  std::vector<std::string> texts;
  // Starts at length 0, so the empty text is among the results.
  for (std::size_t length = 0; length <= longest; ++length) {
    std::uint64_t count = 1;
    // There are alphabet.size() to the power of length texts of this length, so each further
    // character multiplies the work by the size of the alphabet.
    for (std::size_t i = 0; i < length; ++i) count *= alphabet.size();
    for (std::uint64_t n = 0; n < count; ++n) {
      std::string& text = texts.emplace_back();
      // Reads n as a number in base alphabet.size(), lowest digit first, so each n gives a
      // different text. With the alphabet "01-,.% :T+Z" and length 2, n = 13 gives 13 % 11 = 2, a
      // hyphen, then 13 / 11 = 1, the digit 1: "-1".
      for (std::uint64_t rest = n, i = 0; i < length; ++i, rest /= alphabet.size()) {
        text += alphabet[rest % alphabet.size()];
      }
    }
  }
  return texts;
}

// Every insertion, change and deletion of one character of `good`, the new
// characters taken from `alphabet`.
std::vector<std::string> everyOneCharacterChange(const std::string& good,
                                                 std::string_view alphabet) {
  std::vector<std::string> texts;
  // Runs one place past the last character so that insertion at the end is covered. For "ab", at =
  // 1 and the new character x, the three texts are "axb", "ax" and "a".
  for (std::size_t at = 0; at <= good.size(); ++at) {
    for (const char c : alphabet) {
      texts.push_back(good.substr(0, at) + c + good.substr(at));
      // At the end there is nothing to change or delete, so the unchanged text goes in instead,
      // which also gets `good` itself tested.
      texts.push_back(at < good.size() ? good.substr(0, at) + c + good.substr(at + 1) : good);
      // The deletion does not depend on c, so it is repeated for each character of the alphabet;
      // the duplicates only cost time.
      texts.push_back(at < good.size() ? good.substr(0, at) + good.substr(at + 1) : good);
    }
  }
  return texts;
}

// Stops at the first text on which the scanner and its pattern differ.
void expectAgreement(const Shape& shape, const std::vector<std::string>& texts) {
  const base::Regex regex = base::Regex::fixed(shape.pattern, base::Regex::Mode::Ascii);
  for (const std::string& text : texts) {
    // ASSERT_EQ returns from this function only, so a caller's loop still goes on to its next
    // shape and each list reports at most one difference.
    ASSERT_EQ(shape.scan(text), regex.fullMatch(text).value_or(false))
        << shape.name << ": \"" << text << "\"";
  }
}

TEST(CellShapes, ScannersAgreeWithTheirPatternsOnTypicalCells) {
  // Some cells end in a line break because in several regex dialects $ also matches just before a
  // final one; scanner and pattern must treat that case alike.
  const char* const cells[] = {"0",
                               "-0",
                               "12",
                               "-12",
                               "012",
                               "1,234",
                               "12,345,678",
                               "1,23",
                               "1234,567",
                               ",123",
                               "1,",
                               "--1",
                               "1.5",
                               ".5",
                               "-.5",
                               "3.",
                               "-3.",
                               ".",
                               "1,234.50",
                               "0,123.5",
                               "1.2.3",
                               "1.",
                               "1.a",
                               "15%",
                               "-7.5 %",
                               "7.5\t%",
                               "7.5  %",
                               "5.%",
                               ".5%",
                               "%",
                               "5\n%",
                               "2024-05-01",
                               "2024-5-01",
                               "2024-05-01\n",
                               "2024-05-01 10:30",
                               "2024-05-01T10:30:00",
                               "2024-05-01T10:30:00.5+02:00",
                               "2024-05-01T10:30:00.123Z",
                               "2024-05-01T10:30Z",
                               "2024-05-01 10:30+0200",
                               "2024-05-01 10:30+02:0",
                               "2024-05-01 10:30:0",
                               "2024-05-01 10:30:00.",
                               "2024-05-01t10:30",
                               "2024-05-01 10:30z",
                               "2024-05-01 1:30",
                               "",
                               "-",
                               " 1",
                               "1 ",
                               "5\n"};
  for (const Shape& shape : kShapes) {
    for (const char* cell : cells) {
      // EXPECT_EQ, not ASSERT_EQ, so one run lists every cell on which the two differ.
      EXPECT_EQ(shape.scan(cell), patternMatches(shape, cell)) << shape.name << ": " << cell;
    }
  }
}

// Every short text over the characters the shapes are made of.
TEST(CellShapes, ScannersAgreeWithTheirPatternsOnEveryShortText) {
  // Eleven characters and lengths 0 to 5 make 177,156 texts for each shape. An ISO date needs at
  // least ten characters, so for the two ISO shapes this covers refusals only.
  constexpr std::string_view kAlphabet = "01-,.% :T+Z";
  const std::vector<std::string> texts = everyText(kAlphabet, 5);
  for (const Shape& shape : kShapes) expectAgreement(shape, texts);
}

// Date-times are longer than the texts above: every one-character change of
// a few well-formed ones.
TEST(CellShapes, DateTimeScannerAgreesOnEveryOneCharacterChange) {
  // The x occurs in no date-time form, so it stands for any foreign character.
  constexpr std::string_view kAlphabet = "09-:.T Z+x";
  for (const std::string good :
       {"2024-05-01 10:30", "2024-05-01T10:30:00.25+02:00", "2024-05-01T10:30:59-0130"}) {
    expectAgreement(kShapes[4], everyOneCharacterChange(good, kAlphabet));
  }
}

// The shapes with currency marks and mail addresses, each with the
// characters its pattern turns on: blanks of every kind (and bytes that are
// blanks only in other encodings), the marks' UTF-8 bytes, @ and points.
struct MarkedShape {
  Shape shape;
  std::string_view alphabet;
  // The longest text to build, in bytes. Each step up multiplies the number of texts by the
  // alphabet's size: the email entry, with 9 characters and length 6, already makes 597,871.
  std::size_t longest;
};

const MarkedShape kMarkedShapes[] = {
    {{"money", isMoneyText,
      "^-?\\s*(R|\\$|\xE2\x82\xAC|\xC2\xA3|\xC2\xA5|ZAR|USD|EUR|GBP)\\s?-?[\\d,]*\\.?\\d+$"
      "|^-?[\\d,]*\\.?\\d+\\s?(ZAR|USD|EUR|GBP|\xE2\x82\xAC)$"},
     "1,.- \tR$\xE2\x82\xAC",
     5},
    {{"email", isEmailText, R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)"}, "a@. \t\n\v\x85\xA0", 6},
};

TEST(CellShapes, MoneyAndEmailScannersAgreeWithTheirPatternsOnTypicalCells) {
  // Where a digit follows a hex escape the literal is split in two, since the compiler would
  // otherwise read the digit as part of the escape.
  const char* const cells[] = {"R 1,200.50",
                               "R1200",
                               "$-5",
                               "- $ 5",
                               "-  ZAR -1,234.50",
                               "ZAR  5",
                               "\xE2\x82\xAC 3.5",
                               "\xC2\xA3"
                               "12",
                               "\xC2\xA5.5",
                               "12 EUR",
                               "12EUR",
                               "12  EUR",
                               "-1,2,3.45 USD",
                               "12.5 GBP",
                               "5 \xE2\x82\xAC",
                               "5 \xC2\xA3",
                               "USD",
                               "USD 5.",
                               "USD 1.2.3",
                               "eur 5",
                               "R 5\n",
                               "12",
                               "ann@example.com",
                               "first.last+tag@mail.example.co.za",
                               "ann@example",
                               "ann@.com",
                               "ann@example.",
                               "ann@@example.com",
                               "@example.com",
                               "ann @example.com",
                               "ann@exa mple.com",
                               "ann@example.com\n",
                               "a@b.c",
                               "a@b..c",
                               "a.b@c.d.e",
                               "\xC3\xA9@\xC3\xA9.\xC3\xA9",
                               ""};
  for (const MarkedShape& marked : kMarkedShapes) {
    for (const char* cell : cells) {
      EXPECT_EQ(marked.shape.scan(cell), patternMatches(marked.shape, cell))
          << marked.shape.name << ": " << cell;
    }
  }
}

TEST(CellShapes, MoneyAndEmailScannersAgreeWithTheirPatternsOnEveryShortText) {
  for (const MarkedShape& marked : kMarkedShapes) {
    expectAgreement(marked.shape, everyText(marked.alphabet, marked.longest));
  }
}

// Longer amounts and addresses: every one-character insertion, change and
// deletion of a few well-formed ones.
TEST(CellShapes, MoneyAndEmailScannersAgreeOnEveryOneCharacterChange) {
  struct Good {
    // Refers into kMarkedShapes, which lives as long as the program, so the reference stays valid.
    const MarkedShape& marked;
    std::string text;
    std::string_view alphabet;
  };
  const Good goods[] = {
      {kMarkedShapes[0], "-  ZAR -1,234.50", "09,.- \tRZAUSD$\xE2\xAC"},
      {kMarkedShapes[0], "\xE2\x82\xAC 1,200.5", "09,.- \tR\xE2\x82\xAC"},
      {kMarkedShapes[0], "-12,345.67 EUR", "09,.- \tEURGBP\xE2\xAC"},
      {kMarkedShapes[1], "first.last@mail.example.com", "a@. \t\n\v\x85\xA0"},
      {kMarkedShapes[1], "a@b.c", "a@. \t\n\v\x85\xA0"},
  };
  for (const Good& good : goods) {
    expectAgreement(good.marked.shape, everyOneCharacterChange(good.text, good.alphabet));
  }
}

}  // namespace
}  // namespace corvanta::detail
