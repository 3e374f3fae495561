/*
 * These tests pin how a to-do file is read as plan items and how single items are changed in
 * place. Reading is lenient: several layouts are accepted, and content that cannot be used yields
 * no items. Writing is stricter and works only on a top-level array, reporting through its return
 * value whether an element was changed. Both sides share one rule for ids: an element's own id if
 * it has a usable one, otherwise its position counted from 1.
 */
#include "kavrik_agent/parallel/plan_file.h"

#include <string>
#include <vector>

#include <base/json.h>
#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace kavrik {
namespace {

using testing::TempFolder;

// The defaults describe an open item of unstated complexity, so the cases below spell out just
// what differs.
PlanItem item(std::string id, std::string text, std::string complexity = "", bool done = false) {
  return PlanItem{std::move(id), std::move(text), std::move(complexity), done};
}

TEST(PlanFileTest, ReadsPlansOfEveryShape) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<PlanItem> expected;
  };
  const Case cases[] = {
      {"array of strings", R"([" a ", "", "b"])", {item("1", "a"), item("3", "b")}},
      {"under items", R"({"items": ["x"], "todo": ["y"]})", {item("1", "x")}},
      {"under todo", R"({"todo": [{"text": "y"}]})", {item("1", "y")}},
      {"items not an array", R"({"items": "x", "todo": ["y"]})", {}},
      {"neither", R"({"plan": ["x"]})", {}},
      {"a bare string", R"("x")", {}},
      {"not JSON", "[1, 2", {}},
      {"text, title and item in that order",
       R"([{"title": "t", "text": "  ", "item": 5}, {"text": "x", "item": " i "}, {"id": 3}])",
       {item("1", "t"), item("2", "i")}},
      {"ids and complexity of every type",
       R"([{"item": "a", "id": 7, "complexity": "low"}, {"item": "b", "id": "", "complexity": 2},
           {"item": "c", "id": true, "complexity": [1]}, {"item": "d", "id": {"x": 1}},
           {"item": "e", "id": 2.5}])",
       {item("7", "a", "low"), item("2", "b", "2"), item("true", "c"), item("4", "d"),
        item("2.5", "e")}},
      {"done of every type",
       R"([{"item": "a", "done": null}, {"item": "b", "done": "false"}, {"item": "c", "done": 0},
           {"item": "d", "done": 2}, {"item": "e", "done": ""}, {"item": "f", "done": []},
           {"item": "g", "done": {"k": 1}}, {"item": "h", "done": true}])",
       {item("1", "a"), item("2", "b", "", true), item("3", "c"), item("4", "d", "", true),
        item("5", "e"), item("6", "f"), item("7", "g", "", true), item("8", "h", "", true)}},
      {"other elements are skipped but counted", R"([1, null, [], "x"])", {item("4", "x")}},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const auto path = folder.write("todo.json", c.text);
    EXPECT_EQ(read_plan_items(path), c.expected) << c.name;
  }
  TempFolder folder;
  EXPECT_TRUE(read_plan_items(folder / "todo.json").empty());
  // Bytes that are not readable text give an empty plan, just as a missing file does.
  EXPECT_TRUE(read_plan_items(folder.write("todo.json", "\xff\xfe\x00")).empty());
}

TEST(PlanFileTest, PendingItemsAreTheOnesNotDone) {
  TempFolder folder;
  const auto path = folder.write(
      "todo.json", R"([{"item": "a", "done": "false"}, {"item": "b"}, {"item": "c", "done": true},
                       "d"])");
  // Item "a" is left out because the text "false" is non-empty and therefore counts as done.
  // Filtering does not renumber: the remaining items keep their positions in the full plan, so
  // their ids can be used for marking.
  EXPECT_EQ(pending_plan_items(path), (std::vector<PlanItem>{item("2", "b"), item("4", "d")}));
}

TEST(PlanFileTest, MarkingDoneMatchesOwnIdsFirst) {
  TempFolder folder;
  const auto path = folder.write(
      "todo.json", R"([{"item": "a", "id": "3"}, {"item": "b", "id": "1"}, {"item": "c", "id": "2"},
                       {"item": "d"}, "e"])");
  // The second element carries the id "1" and is chosen over the first element, which merely
  // stands at position 1. Matching positions first would mark the wrong item.
  ASSERT_TRUE(mark_plan_item_done(path, "1", "done-by-subagent"));
  const base::Json plan = base::parseJson(testing::readText(path));
  EXPECT_FALSE(plan[0].contains("done"));
  EXPECT_EQ(plan[1]["done"], true);
  EXPECT_EQ(plan[1]["note"], "done-by-subagent");
  EXPECT_FALSE(plan[2].contains("done"));
  // Written pretty.
  EXPECT_EQ(testing::readText(path).substr(0, 6), "[\n  {\n");

  // An element without an id is matched by its position; a string element
  // is never changed.
  ASSERT_TRUE(mark_plan_item_done(path, "4", ""));
  const base::Json after = base::parseJson(testing::readText(path));
  EXPECT_EQ(after[3]["done"], true);
  // An empty note adds no member at all.
  EXPECT_FALSE(after[3].contains("note"));
  // Position 5 exists but is a plain string, which has no place for a done member; position 9 does
  // not exist. Both report failure.
  EXPECT_FALSE(mark_plan_item_done(path, "5", "x"));
  EXPECT_FALSE(mark_plan_item_done(path, "9", "x"));
}

TEST(PlanFileTest, ComplexityIsSetOnlyInATopLevelArray) {
  TempFolder folder;
  const auto listed = folder.write("a/todo.json", R"([{"item": "a", "id": 7}])");
  // The numeric id 7 is matched by its text form, the same form the reader hands out.
  ASSERT_TRUE(set_plan_item_complexity(listed, "7", "simple"));
  EXPECT_EQ(base::parseJson(testing::readText(listed))[0]["complexity"], "simple");

  const std::string nested = R"({"items": [{"item": "a"}]})";
  const auto under_items = folder.write("b/todo.json", nested);
  // Reading accepts items nested under a member, but changing them is refused, and the file must
  // stay identical byte for byte.
  EXPECT_FALSE(set_plan_item_complexity(under_items, "1", "simple"));
  EXPECT_FALSE(mark_plan_item_done(under_items, "1", "x"));
  EXPECT_EQ(testing::readText(under_items), nested);
  EXPECT_FALSE(set_plan_item_complexity(folder / "missing.json", "1", "x"));
  // A failed change must not leave a new file behind.
  EXPECT_FALSE(std::filesystem::exists(folder / "missing.json"));
}

}  // namespace
}  // namespace kavrik
