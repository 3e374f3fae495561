#include "kavrik_tools/tools/todo_plan.h"

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kavrik_tools/tools/tool_runner.h"
#include "tools/tool_fixture.h"

namespace kavrik {
namespace {

namespace fs = std::filesystem;

class TodoPlanTest : public testing::ToolFixture {
 protected:
  std::string todo(const base::Json& args) { return run_tool_call(*context_, "todo", args); }
  std::string plan_file() const { return read(workdir_ / "todo.json"); }
  void write_plan(std::string_view text) { folder_.write("myproj/todo.json", text); }
};

// An item made only of blanks is dropped before numbering, so the second one becomes number 1; its
// own outer blanks are kept. Another create replaces the plan instead of adding to it.
TEST_F(TodoPlanTest, CreateKeepsItemsUntrimmedAndDropsBlanks) {
  EXPECT_EQ(todo({{"action", "create"}, {"items", {"   ", "  write tests "}}}),
            "[ ] 1.   write tests ");
  EXPECT_EQ(plan_file(),
            "[\n"
            "  {\n"
            "    \"item\": \"  write tests \",\n"
            "    \"done\": false\n"
            "  }\n"
            "]");
  EXPECT_EQ(todo({{"action", "create"}, {"items", {"a", "b"}}}), "[ ] 1. a\n[ ] 2. b");
  EXPECT_EQ(todo({{"action", "list"}}), "[ ] 1. a\n[ ] 2. b");
}

// When nothing is left after dropping blanks, the call must stop before saving, so that no empty
// plan file appears.
TEST_F(TodoPlanTest, CreateWithoutItemsWritesNothing) {
  EXPECT_EQ(todo({{"action", "create"}, {"items", {" ", "\t"}}}),
            "[todo create: no items found. Pass items as a list of strings, e.g. items=[\"step "
            "1\", \"step 2\"]]");
  EXPECT_FALSE(fs::exists(workdir_ / "todo.json"));
  EXPECT_EQ(todo({{"action", "list"}}), "(todo list empty)");
}

// Index values start at 1. Leaving out done means tick, and an explicit false opens the item
// again; both work with all as well.
TEST_F(TodoPlanTest, UpdateTicksAndReopens) {
  todo({{"action", "create"}, {"items", {"a", "b", "c"}}});
  EXPECT_EQ(todo({{"action", "update"}, {"index", {2}}}), "[ ] 1. a\n[x] 2. b\n[ ] 3. c");
  EXPECT_EQ(todo({{"action", "update"}, {"index", {2}}, {"done", false}}),
            "[ ] 1. a\n[ ] 2. b\n[ ] 3. c");
  EXPECT_EQ(todo({{"action", "update"}, {"all", true}}), "[x] 1. a\n[x] 2. b\n[x] 3. c");
  EXPECT_EQ(todo({{"action", "update"}, {"all", true}, {"done", false}}),
            "[ ] 1. a\n[ ] 2. b\n[ ] 3. c");
}

// Zero, a number past the end, an empty list and a missing index all get the same answer, which
// names the valid values.
TEST_F(TodoPlanTest, InvalidIndexesSaveTheUnchangedPlan) {
  todo({{"action", "create"}, {"items", {"a", "b", "c"}}});
  const std::string invalid =
      "[todo update: invalid index (the plan has 3 items; valid index values: 1, 2, 3). To tick "
      "everything use todo(action=update, all=true).]";
  for (const base::Json& index : {base::Json{0}, base::Json{4}, base::Json::array()}) {
    SCOPED_TRACE(index.dump());
    EXPECT_EQ(todo({{"action", "update"}, {"index", index}}), invalid);
  }
  EXPECT_EQ(todo({{"action", "update"}}), invalid);
  // One valid value is enough: 0 is ignored and 3 is ticked. Items 1 and 2 are still open, so the
  // failed calls before it changed nothing.
  EXPECT_EQ(todo({{"action", "update"}, {"index", {0, 3}}}), "[ ] 1. a\n[ ] 2. b\n[x] 3. c");
}

// A file holding a single object instead of a list counts as an empty plan. The update refuses and
// leaves the file as it is, so its content is not lost.
TEST_F(TodoPlanTest, UpdateOfAnEmptyPlan) {
  const std::string empty =
      "[todo update: the plan is empty. Call todo(action=create, items=[...]) first to create "
      "one.]";
  EXPECT_EQ(todo({{"action", "update"}, {"all", true}}), empty);
  write_plan("{\"item\":\"a\"}");
  EXPECT_EQ(todo({{"action", "update"}, {"all", true}}), empty);
  EXPECT_EQ(plan_file(), "{\"item\":\"a\"}");
}

// A missing text or done flag takes its default, and an item may also be a pair of text and flag.
// Anything worse empties the whole plan without an error: in the case with trailing text, even the
// readable item "a" is gone.
TEST_F(TodoPlanTest, LenientReading) {
  struct Case {
    std::string text;
    std::string rendered;
  };
  const std::vector<Case> cases = {
      {R"([{"item":"a"},{"done":true}])", "[ ] 1. a\n[x] 2. "},
      {R"([["a", true], {"item":"b","done":false,"note":1}])", "[x] 1. a\n[ ] 2. b"},
      {R"({"item":"a","done":false})", ""},
      {R"([{"item":"a"}] trailing)", ""},
      {R"([{"item":"a")", ""},
      {R"([1])", ""},
      {R"([{"item":7}])", ""},
      {"\xff\xfe", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_plan(c.text);
    EXPECT_EQ(render_todo(load_todo(workdir_)), c.rendered);
  }
  fs::remove(workdir_ / "todo.json");
  EXPECT_TRUE(load_todo(workdir_).empty());
}

// Saving rewrites the whole plan, not only the updated item. Item 1 gains its missing done flag
// and keeps its nested note, while item 2 comes out with its members in the usual order, text
// first.
TEST_F(TodoPlanTest, SaveWritesMissingDoneAndKeepsOtherMembers) {
  write_plan(R"([{"item":"a","note":{"by":"dispatcher"}},{"done":true,"item":"b"}])");
  EXPECT_EQ(todo({{"action", "update"}, {"index", {2}}, {"done", false}}), "[ ] 1. a\n[ ] 2. b");
  EXPECT_EQ(plan_file(),
            "[\n"
            "  {\n"
            "    \"item\": \"a\",\n"
            "    \"done\": false,\n"
            "    \"note\": {\n"
            "      \"by\": \"dispatcher\"\n"
            "    }\n"
            "  },\n"
            "  {\n"
            "    \"item\": \"b\",\n"
            "    \"done\": false\n"
            "  }\n"
            "]");
}

// Create has to replace a file it cannot read as a plan, so it first moves the old one aside. An
// empty object is valid JSON but no list, and is kept too. The second backup gets a number so that
// the first is not overwritten.
TEST_F(TodoPlanTest, CreateOverAnUnreadablePlanKeepsTheOldFile) {
  write_plan("not a plan");
  EXPECT_EQ(todo({{"action", "create"}, {"items", {"a"}}}), "[ ] 1. a");
  EXPECT_EQ(read(workdir_ / "todo.json.unreadable.bak"), "not a plan");
  write_plan("{}");
  EXPECT_EQ(todo({{"action", "create"}, {"items", {"b"}}}), "[ ] 1. b");
  EXPECT_EQ(read(workdir_ / "todo.json.unreadable.1.bak"), "{}");
  EXPECT_EQ(read(workdir_ / "todo.json.unreadable.bak"), "not a plan");
}

// The launch folder, not the working folder, decides where the plan goes, and missing parent
// folders are created.
TEST_F(TodoPlanTest, LaunchFolderIsCreatedAndFailuresAreToolErrors) {
  context_->launch_dir = workdir_ / "state" / "deep";
  EXPECT_EQ(todo({{"action", "create"}, {"items", {"a"}}}), "[ ] 1. a");
  EXPECT_TRUE(fs::exists(workdir_ / "state" / "deep" / "todo.json"));
  EXPECT_FALSE(fs::exists(workdir_ / "todo.json"));

  folder_.write("myproj/blocker", "file");
  context_->launch_dir = workdir_ / "blocker" / "sub";
  EXPECT_THAT(todo({{"action", "create"}, {"items", {"a"}}}),
              ::testing::StartsWith("[tool error: io error at " +
                                    (workdir_ / "blocker" / "sub").string() + ": "));
}

// Sixteen threads each tick a different item. An update reads the plan, changes it and writes it
// back, so without a lock around the whole sequence one thread could save an older copy over
// another's tick.
TEST_F(TodoPlanTest, ConcurrentUpdatesLoseNoTick) {
  std::vector<TodoItem> plan(16);
  for (std::size_t i = 0; i < plan.size(); ++i) {
    plan[i].item = "step " + std::to_string(i + 1);
  }
  ASSERT_TRUE(save_todo(workdir_, plan));
  std::vector<std::thread> threads;
  // Runs from 1 to 16 because the tool counts items from 1, unlike the vector above.
  for (std::int64_t index = 1; index <= 16; ++index) {
    threads.emplace_back([this, index] {
      prepared::Todo call;
      call.action = TodoAction::Update;
      call.index = {index};
      todo_tool(workdir_, call);
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (const TodoItem& item : load_todo(workdir_)) {
    EXPECT_TRUE(item.done) << item.item;
  }
}

}  // namespace
}  // namespace kavrik
