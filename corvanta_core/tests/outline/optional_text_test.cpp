#include "corvanta_core/outline/optional_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvanta {
namespace {

// None and the empty text are told apart however each is made, copied or
// moved, as std::optional<OutlineText> tells them.
TEST(OptionalText, NoneAndTheEmptyTextStayApart) {
  static_assert(sizeof(OptionalText) == sizeof(OutlineText));
  const std::optional<std::string> noString;
  const std::optional<std::string> emptyString("");
  for (const OptionalText& none :
       {OptionalText(), OptionalText(std::nullopt), OptionalText(noString)}) {
    EXPECT_FALSE(none.has_value());
    EXPECT_FALSE(OptionalText(none).has_value());
    EXPECT_EQ(none, std::nullopt);
    EXPECT_NE(none, "");
    EXPECT_EQ(std::optional<std::string>(none), std::nullopt);
  }
  for (const OptionalText& empty : {OptionalText(""), OptionalText(std::string()),
                                    OptionalText(OutlineText()), OptionalText(emptyString)}) {
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(OptionalText(empty).has_value());
    EXPECT_EQ(empty, "");
    EXPECT_NE(empty, std::nullopt);
    EXPECT_NE(empty, OptionalText());
    EXPECT_EQ(std::optional<std::string>(empty), std::optional<std::string>(""));
  }
  EXPECT_THROW((void)OptionalText().value(), std::bad_optional_access);
  EXPECT_EQ(OptionalText().value_or("fallback"), "fallback");
  EXPECT_EQ(OptionalText("kept").value_or("fallback"), "kept");
}

// Texts short and long (inside the text and on the heap) and views into a
// pool: a copy owns its characters; a moved text leaves an empty text behind
// and a moved none stays none; reset and emplace change only what they say.
TEST(OptionalText, CopiesMovesAndChangesKeepTheText) {
  const std::string pool = "a text the pool keeps, longer than fits inside";
  std::vector<OptionalText> texts;
  texts.emplace_back("short");
  texts.emplace_back(std::string(40, 'x'));
  texts.emplace_back(OutlineText::inPool(pool));
  for (OptionalText& text : texts) {
    const std::string was(text->view());
    OptionalText copy = text;
    EXPECT_EQ(copy, text);
    EXPECT_EQ(*copy, was);
    OptionalText moved = std::move(copy);
    EXPECT_EQ(moved.value(), was);
    EXPECT_EQ(copy, "");  // NOLINT(bugprone-use-after-move): what a move leaves
    copy = moved;
    EXPECT_EQ(copy, was);
    copy.reset();
    EXPECT_EQ(copy, std::nullopt);
    copy.emplace(std::string_view("again"));
    EXPECT_EQ(copy, "again");
    copy = std::nullopt;
    EXPECT_FALSE(copy);
    EXPECT_EQ(moved->size(), was.size());
  }
  OptionalText none;
  OptionalText fromNone = std::move(none);
  EXPECT_FALSE(fromNone);
  EXPECT_FALSE(none);  // NOLINT(bugprone-use-after-move): none moved stays none
  std::ostringstream printed;
  printed << OptionalText() << ' ' << OptionalText("it");
  EXPECT_EQ(printed.str(), "(nullopt) (it)");
}

TEST(OptionalNames, NoneAndTheEmptyListStayApartThroughCopiesAndMoves) {
  static_assert(sizeof(OptionalNames) == sizeof(OutlineNames));
  OptionalNames none;
  OptionalNames empty = OutlineNames();
  OptionalNames names = std::vector<std::string>{"low", "a name longer than sixteen"};
  EXPECT_FALSE(none);
  EXPECT_EQ(none, std::nullopt);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_NE(empty, none);
  EXPECT_EQ(names, (std::vector<std::string>{"low", "a name longer than sixteen"}));
  EXPECT_FALSE(OptionalNames(none));
  EXPECT_TRUE(OptionalNames(empty));
  const OptionalNames copy = names;
  EXPECT_EQ(copy, names);
  EXPECT_FALSE(copy->isPooled());
  OptionalNames moved = std::move(names);
  EXPECT_EQ(moved, copy);
  EXPECT_TRUE(names);  // NOLINT(bugprone-use-after-move): a moved list stays a list
  EXPECT_TRUE(names->empty());
  OptionalNames movedNone = std::move(none);
  EXPECT_FALSE(movedNone);
  EXPECT_FALSE(none);  // NOLINT(bugprone-use-after-move): none moved stays none
  moved.reset();
  EXPECT_FALSE(moved);
  moved.emplace(std::vector<std::string>{"x"});
  EXPECT_EQ(moved.value().front(), "x");
  moved->push_back("y");
  EXPECT_EQ(moved, (std::vector<std::string>{"x", "y"}));
  EXPECT_THROW((void)OptionalNames().value(), std::bad_optional_access);
  EXPECT_TRUE(OptionalNames().value_or(std::vector<std::string>{}).empty());
}

}  // namespace
}  // namespace corvanta
