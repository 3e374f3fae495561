/*
 * Checks which tools a ToolFace offers and in what order, as turns and tool use change it. The
 * face is shared state: building the definitions for a task or question turn can append to
 * face.names, so later calls in a test depend on earlier ones. Recording a use lifts a ban and
 * marks the tool as enabled, but the tool enters the names when the next task list is built. The
 * remaining tests cover the helpers for filtering, category words, action names and host lists.
 */
#include "kavrik_tools/tool_base/tool_face.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kavrik {
namespace {

// Uses at(), so a spec without a function name throws and fails the test instead of yielding an
// empty name.
std::vector<std::string> face_spec_names(const std::vector<ToolSpec>& specs) {
  std::vector<std::string> names;
  for (const ToolSpec& spec : specs) names.push_back(spec.at("function").at("name"));
  return names;
}

// The order matters: the expected lists built by core_then start with these names exactly as they
// stand here.
const std::vector<std::string> kNineCore = {"create_file", "read_file",    "edit_file",
                                            "list_dir",    "run_bash",     "todo",
                                            "skills",      "enable_tools", "finish"};

// Appends the names as given, without sorting or removing duplicates, so a test must spell out the
// order it expects.
std::vector<std::string> core_then(std::vector<std::string> more) {
  std::vector<std::string> names = kNineCore;
  names.insert(names.end(), more.begin(), more.end());
  return names;
}

// Even with no category, a task request adds the three file tools, to the returned specs and to
// face.names alike.
TEST(ToolFaceTest, FirstTaskRequestOfANewAgent) {
  ToolFace face = new_tool_face({}, false);
  EXPECT_EQ(face.names, kNineCore);
  const auto specs = base_tool_names(face, {});
  const auto expected = core_then({"append_file", "delete_file", "search_files"});
  EXPECT_EQ(face_spec_names(specs), expected);
  EXPECT_EQ(face.names, expected);
  EXPECT_EQ(specs[0], *builtin_tool_definition("create_file"));
}

// The category's names are sorted together with the file tools, not put after them: memory_recall
// and memory_store land between delete_file and search_files.
TEST(ToolFaceTest, MemoryCategoryAppendsItsNamesInByteOrder) {
  ToolFace face = new_tool_face({}, false);
  const auto specs = base_tool_names(face, {"memory"});
  EXPECT_EQ(face_spec_names(specs), core_then({"append_file", "delete_file", "memory_recall",
                                               "memory_store", "search_files"}));
}

// The face gains seven names but only the three file tools are offered, so face.names can't be
// read as the list of tools sent. The web category also brings batch_tools.
TEST(ToolFaceTest, OfflineWebCategoryEntersTheFaceButIsNotOffered) {
  ToolFace face = new_tool_face({}, true);
  const auto specs = base_tool_names(face, {"web"});
  EXPECT_EQ(face_spec_names(specs), core_then({"append_file", "delete_file", "search_files"}));
  EXPECT_EQ(face.names, core_then({"append_file", "batch_tools", "delete_file", "search_files",
                                   "web_fetch", "web_search", "web_search_multi"}));
}

// A question turn offers a short list in its own order, yet the face keeps its nine core names and
// gains the two web tools at the end.
TEST(ToolFaceTest, QuestionTurnOnlineAndOffline) {
  ToolFace online = new_tool_face({}, false);
  EXPECT_EQ(
      face_spec_names(tool_definitions_for_turn(online)),
      (std::vector<std::string>{"read_file", "list_dir", "web_search", "web_fetch", "run_bash"}));
  EXPECT_EQ(online.names, core_then({"web_search", "web_fetch"}));

  ToolFace offline = new_tool_face({}, true);
  EXPECT_EQ(face_spec_names(tool_definitions_for_turn(offline)),
            (std::vector<std::string>{"read_file", "list_dir", "run_bash"}));
}

TEST(ToolFaceTest, AHiddenToolIsReEnabledAtTheEnd) {
  ToolFace face = new_tool_face({"run_bash"}, false);
  EXPECT_EQ(face.names,
            (std::vector<std::string>{"create_file", "read_file", "edit_file", "list_dir", "todo",
                                      "skills", "enable_tools", "finish"}));
  EXPECT_EQ(face_spec_names(tool_definitions_for_turn(face)),
            (std::vector<std::string>{"read_file", "list_dir", "web_search", "web_fetch"}));
  auto task = face_spec_names(base_tool_names(face, {}));
  EXPECT_EQ(std::count(task.begin(), task.end(), "run_bash"), 0);
  // Each name on this face has one definition, so the sizes agree; a name without a spec would
  // make the collected list shorter.
  EXPECT_EQ(face_spec_names(collect_tool_definitions(face)).size(), face.names.size());

  note_tool_used(face, "run_bash");
  EXPECT_FALSE(face.disabled.contains("run_bash"));
  task = face_spec_names(base_tool_names(face, {}));
  EXPECT_EQ(task.back(), "run_bash");
  EXPECT_EQ(face.names.back(), "run_bash");
}

TEST(ToolFaceTest, EnabledToolJoinsWithoutItsCategory) {
  ToolFace face = new_tool_face({}, false);
  base_tool_names(face, {});
  note_tool_used(face, "web_fetch");
  // A name that isn't a built-in tool is remembered as enabled but never reaches face.names, as
  // there is no built-in spec to offer for it.
  note_tool_used(face, "srv.lookup");
  const auto task = face_spec_names(base_tool_names(face, {}));
  EXPECT_EQ(task, core_then({"append_file", "delete_file", "search_files", "web_fetch"}));
  EXPECT_TRUE(face.enabled.contains("srv.lookup"));
  EXPECT_EQ(std::count(face.names.begin(), face.names.end(), "srv.lookup"), 0);
}

// Marking a tool as used doesn't change what collect returns until a task list is built, whereas
// disabling one removes its name at once.
TEST(ToolFaceTest, CollectFollowsTheFaceOnly) {
  ToolFace face = new_tool_face({}, false);
  note_tool_used(face, "memory_store");
  EXPECT_EQ(face_spec_names(collect_tool_definitions(face)), kNineCore);
  disable_tool(face, "todo");
  EXPECT_EQ(std::count(face.names.begin(), face.names.end(), "todo"), 0);
}

TEST(ToolFaceTest, McpCallOfferedOnceAndNeverWhenDisabled) {
  ToolFace face = new_tool_face({}, false);
  const auto offered = mcp_call_definition_if_missing(face, {});
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0], *builtin_tool_definition("mcp_call"));
  EXPECT_EQ(face.names.back(), "mcp_call");

  const auto names_before = face.names;
  // The second argument is what has already been offered. When mcp_call is in it, nothing is
  // returned and the face must not gain a second entry.
  EXPECT_TRUE(mcp_call_definition_if_missing(face, offered).empty());
  EXPECT_EQ(face.names, names_before);

  disable_tool(face, "mcp_call");
  EXPECT_TRUE(mcp_call_definition_if_missing(face, {}).empty());
}

// With the flag set, batch_tools goes along with the web tools and the rest stays; without it all
// three specs pass through.
TEST(ToolFaceTest, DropWebAndBatch) {
  std::vector<ToolSpec> specs = {*builtin_tool_definition("web_search"),
                                 *builtin_tool_definition("read_file"),
                                 *builtin_tool_definition("batch_tools")};
  EXPECT_EQ(face_spec_names(drop_web_and_batch_definitions(specs, false)).size(), 3u);
  EXPECT_EQ(face_spec_names(drop_web_and_batch_definitions(specs, true)),
            std::vector<std::string>{"read_file"});
}

// Outer spaces and case are ignored and "network" is an alias of web, but the whole word must
// match: "web s" gives no category.
TEST(ToolFaceTest, CategoryWords) {
  struct Case {
    const char* word;
    std::optional<ToolCategory> category;
  };
  const Case cases[] = {
      {"  Network ", ToolCategory::web}, {"FILE", ToolCategory::files},
      {"files", ToolCategory::files},    {"code", ToolCategory::code},
      {"Memory", ToolCategory::memory},  {"mcp", ToolCategory::mcp},
      {"tools", std::nullopt},           {"", std::nullopt},
      {"web s", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_tool_category(c.word), c.category) << c.word;
  EXPECT_EQ(tool_category_word(ToolCategory::web), "web");
}

// The result is true for names outside the set. The set also holds names that aren't built-in
// tools, such as "bash" and "shell", while create_file and the empty name lie outside it.
TEST(ToolFaceTest, ActingNames) {
  for (const char* name :
       {"bash", "shell", "run_bash", "run_command", "mcp_call", "edit_file", "append_file",
        "delete_file", "search_files", "web_search", "web_fetch", "web_search_multi", "batch_tools",
        "enable_tools", "memory_store", "memory_recall"}) {
    EXPECT_FALSE(tool_name_outside_action_set(name)) << name;
  }
  for (const char* name :
       {"create_file", "read_file", "list_dir", "todo", "skills", "finish", "anything", ""}) {
    EXPECT_TRUE(tool_name_outside_action_set(name)) << name;
  }
}

// The two entries differ in their boolean, yet both print as host and detail, so the flag leaves
// no trace in this text.
TEST(ToolFaceTest, EgressListWithDetails) {
  EXPECT_EQ(join_with_details({}), "");
  EXPECT_EQ(
      join_with_details({{"example.com", "web_fetch", false}, {"localhost:8080", "mcp:app", true}}),
      "example.com (web_fetch), localhost:8080 (mcp:app)");
}

}  // namespace
}  // namespace kavrik
