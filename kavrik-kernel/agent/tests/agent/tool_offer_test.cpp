#include "kavrik_agent/agent/tool_offer.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kavrik_agent/agent/tool_availability.h"
#include "kavrik_agent/guards/turn_profile.h"
#include "kavrik_conversation/chat/history.h"

namespace kavrik {
namespace {

TEST(ToolOfferTest, CarriesTheNamesAndTheEstimateOfItsDefinitions) {
  ToolFace face = new_tool_face({}, false);
  const std::vector<base::Json> definitions = base_tool_names(face, {"memory"});
  const auto offer = make_tool_offer(definitions);
  EXPECT_EQ(*offer->definitions, definitions);
  EXPECT_EQ(offer->names, offered_tool_names(definitions));
  EXPECT_EQ(offer->tokens, estimate_tokens({}, definitions));
  EXPECT_TRUE(empty_tool_offer()->definitions->empty());
  EXPECT_EQ(empty_tool_offer()->tokens, 0U);
}

// Each step changes the face or the categories (or nothing) before asking
// for the base offer; the cache must answer as base_tool_names would, with
// the same effect on the face, and hand back its previous offer exactly when
// nothing changed.
TEST(ToolOfferTest, BaseOfferCacheAnswersAsBaseToolNames) {
  struct Step {
    const char* what;
    std::function<void(ToolFace&)> change;
    ToolCategorySet categories;
    bool same_offer;
  };
  const std::vector<Step> steps = {
      {"first", [](ToolFace&) {}, {}, false},
      {"nothing changed", [](ToolFace&) {}, {}, true},
      {"a category", [](ToolFace&) {}, {"memory"}, false},
      {"the same category", [](ToolFace&) {}, {"memory"}, true},
      {"a tool enabled",
       [](ToolFace& face) { note_tool_used(face, "web_fetch"); },
       {"memory"},
       false},
      {"a tool disabled",
       [](ToolFace& face) { disable_tool(face, "memory_store"); },
       {"memory"},
       false},
      {"offline", [](ToolFace& face) { face.offline = true; }, {"memory", "web"}, false},
      {"again", [](ToolFace&) {}, {"memory", "web"}, true},
  };
  BaseOfferCache cache;
  ToolFace cached_face = new_tool_face({}, false);
  ToolFace plain_face = cached_face;
  std::shared_ptr<const ToolOffer> previous;
  for (const Step& step : steps) {
    step.change(cached_face);
    step.change(plain_face);
    const std::shared_ptr<const ToolOffer> offer = cache.base_offer(cached_face, step.categories);
    EXPECT_EQ(*offer->definitions, base_tool_names(plain_face, step.categories)) << step.what;
    EXPECT_EQ(cached_face, plain_face) << step.what;
    EXPECT_EQ(offer == previous, step.same_offer) << step.what;
    previous = offer;
  }
}

// Each call's answer is the union of task_tool_categories over its texts,
// whether a text is new, kept at its place, changed or gone.
TEST(ToolOfferTest, InstructionCategoriesAreTheUnionOfEachText) {
  const std::vector<std::vector<std::string_view>> calls = {
      {},
      {"fix the build"},
      {"fix the build", "remember my name"},
      {"fix the build", "remember my name"},
      {"search the web for it", "remember my name", "fix the build"},
      {"search the web for it"},
      {"hello", "remember my name", "fix the build"},
  };
  InstructionCategories memo;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    std::set<std::string> expected;
    for (std::string_view text : calls[i]) expected.merge(task_tool_categories(text));
    EXPECT_EQ(memo.of(calls[i]), expected) << "call " << i;
  }
}

}  // namespace
}  // namespace kavrik
