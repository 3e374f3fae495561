#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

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

const Shape kShapes[] = {
    {"int", isIntText, R"(^-?(0|[1-9]\d{0,2}(,\d{3})+|[1-9]\d*)$)"},
    {"decimal", isDecimalText, R"(^-?(\d{1,3}(,\d{3})+|\d+)?\.\d+$|^-?\d+\.$)"},
    {"percent", isPercentText, R"(^-?\d+(\.\d+)?\s?%$)"},
    {"iso date", isIsoDateText, R"(^\d{4}-\d{2}-\d{2}$)"},
    {"iso date-time", isIsoDateTimeText,
     R"(^\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}(:\d{2}(\.\d+)?)?(Z|[+-]\d{2}:?\d{2})?$)"},
};

bool patternMatches(const Shape& shape, std::string_view text) {
  const base::Regex regex = base::Regex::fixed(shape.pattern, base::Regex::Mode::Ascii);
  return regex.fullMatch(text).value_or(false);
}

TEST(CellShapes, ScannersAgreeWithTheirPatternsOnTypicalCells) {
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
      EXPECT_EQ(shape.scan(cell), patternMatches(shape, cell)) << shape.name << ": " << cell;
    }
  }
}

// Every short text over the characters the shapes are made of.
TEST(CellShapes, ScannersAgreeWithTheirPatternsOnEveryShortText) {
  constexpr std::string_view kAlphabet = "01-,.% :T+Z";
  for (const Shape& shape : kShapes) {
    const base::Regex regex = base::Regex::fixed(shape.pattern, base::Regex::Mode::Ascii);
    std::string text;
    for (std::size_t length = 0; length <= 5; ++length) {
      std::uint64_t count = 1;
      for (std::size_t i = 0; i < length; ++i) count *= kAlphabet.size();
      for (std::uint64_t n = 0; n < count; ++n) {
        text.clear();
        for (std::uint64_t rest = n, i = 0; i < length; ++i, rest /= kAlphabet.size()) {
          text += kAlphabet[rest % kAlphabet.size()];
        }
        ASSERT_EQ(shape.scan(text), regex.fullMatch(text).value_or(false))
            << shape.name << ": \"" << text << "\"";
      }
    }
  }
}

// Date-times are longer than the texts above: every one-character change of
// a few well-formed ones.
TEST(CellShapes, DateTimeScannerAgreesOnEveryOneCharacterChange) {
  const Shape& shape = kShapes[4];
  const base::Regex regex = base::Regex::fixed(shape.pattern, base::Regex::Mode::Ascii);
  constexpr std::string_view kAlphabet = "09-:.T Z+x";
  for (const std::string good :
       {"2024-05-01 10:30", "2024-05-01T10:30:00.25+02:00", "2024-05-01T10:30:59-0130"}) {
    for (std::size_t at = 0; at <= good.size(); ++at) {
      for (const char c : kAlphabet) {
        for (const std::string& text :
             {good.substr(0, at) + c + good.substr(at),
              at < good.size() ? good.substr(0, at) + c + good.substr(at + 1) : good,
              at < good.size() ? good.substr(0, at) + good.substr(at + 1) : good}) {
          ASSERT_EQ(shape.scan(text), regex.fullMatch(text).value_or(false)) << text;
        }
      }
    }
  }
}

}  // namespace
}  // namespace corvanta::detail
