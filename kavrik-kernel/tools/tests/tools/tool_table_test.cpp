/*
 * Holds the table of built-in tools against the functions that answer from it: lookups by name and
 * alias, the schemas offered to the model, the groups, the tool face's sets and the argument
 * readers. Most of the checks walk the rows and ask each function about the row's name, so a new
 * row is covered as soon as it is added. The fixed lists and counts pin down the order and
 * membership, and have to be changed together with the table.
 */
#include "kavrik_tools/tool_base/tool_table.h"

#include <algorithm>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kavrik_tools/tool_base/tool_definitions.h"
#include "kavrik_tools/tool_base/tool_face.h"
#include "kavrik_tools/tools/tool_aliases.h"
#include "kavrik_tools/tools/tool_executor.h"

namespace kavrik {
namespace {

using ::testing::ElementsAre;

// Keeps the table's order, which the ElementsAre checks of the groups depend on.
std::vector<std::string_view> words_of(ToolGroup group) {
  std::vector<std::string_view> words;
  for (const ToolRow& row : tool_table()) {
    if (row.group == group) {
      words.push_back(tool_name_word(row.name));
    }
  }
  return words;
}

TEST(ToolTableTest, EveryToolHasOneCompleteRow) {
  ASSERT_EQ(tool_table().size(), kToolNameCount);
  // Holds names and aliases together, so an alias that repeats a tool's name or another row's
  // alias fails on insert.
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < tool_table().size(); ++i) {
    const ToolRow& row = tool_table()[i];
    const std::string_view word = tool_name_word(row.name);
    SCOPED_TRACE(word);
    // A row sits at the index that its ToolName has as a number. Moving a row without its
    // enumerator, or the other way round, fails here.
    EXPECT_EQ(static_cast<std::size_t>(row.name), i);
    EXPECT_TRUE(seen.insert(word).second);
    EXPECT_EQ(tool_name_from_word(word), row.name);
    // Comparing addresses shows that the lookups hand back the table's own row and not a copy,
    // which is why row has to be a reference.
    EXPECT_EQ(&tool_row(row.name), &row);
    EXPECT_EQ(find_tool_row(word), &row);
    EXPECT_FALSE(row.description.empty());
    EXPECT_FALSE(row.params.empty());
    EXPECT_NE(row.read, nullptr);
    EXPECT_NE(row.run, nullptr);
    // The schema the model is offered carries the row's name and its
    // required parameters.
    const std::optional<ToolSpec> spec = builtin_tool_definition(word);
    // Ends the test at the first row without a schema, since the lines below dereference spec.
    ASSERT_TRUE(spec);
    EXPECT_EQ((*spec)["function"]["name"], std::string(word));
    EXPECT_EQ((*spec)["function"]["description"], std::string(row.description));
    std::vector<std::string> required;
    for (const ToolParam& param : row.params) {
      if (param.required) {
        required.emplace_back(param.name);
      }
    }
    EXPECT_EQ(required_argument_names(word), required);
    EXPECT_EQ(is_core_tool_name(word), row.group == ToolGroup::core);
    EXPECT_EQ(is_optional_tool_name(word), row.group == ToolGroup::optional);
    EXPECT_EQ(is_network_tool_name(word), row.network);
    // Each alias names this tool and no other.
    for (std::string_view alias : row.aliases) {
      // canonical_tool_name resolves an alias, while tool_name_from_word does not know it, so an
      // alias has to be made canonical before it is looked up as a name.
      EXPECT_EQ(canonical_tool_name(alias), word) << alias;
      EXPECT_FALSE(tool_name_from_word(alias)) << alias;
      EXPECT_TRUE(seen.insert(alias).second) << alias;
    }
  }
}

TEST(ToolTableTest, GroupsKeepTheirOfferingOrder) {
  EXPECT_THAT(words_of(ToolGroup::core),
              ElementsAre("create_file", "read_file", "edit_file", "list_dir", "run_bash", "todo",
                          "skills", "enable_tools", "finish"));
  EXPECT_THAT(
      words_of(ToolGroup::optional),
      ElementsAre("append_file", "delete_file", "search_files", "web_search", "web_fetch",
                  "web_search_multi", "batch_tools", "memory_store", "memory_recall", "mcp_call"));
  EXPECT_TRUE(std::equal(core_tool_names().begin(), core_tool_names().end(),
                         words_of(ToolGroup::core).begin()));
  EXPECT_TRUE(std::equal(optional_tool_names().begin(), optional_tool_names().end(),
                         words_of(ToolGroup::optional).begin()));
}

// The tool face's sets are read off the rows: each row's facts decide
// where its tool shows up.
TEST(ToolTableTest, TheFaceSetsFollowEachRowsFacts) {
  ToolFace question = new_tool_face({}, false);
  const std::vector<ToolSpec> asked = tool_definitions_for_turn(question);
  ToolFace offline = new_tool_face({}, true);
  // With the full set of categories given, no tool is missing from the offline list merely because
  // its category was not enabled.
  ToolCategorySet every;
  for (ToolCategory category : kToolCategories) every.emplace(tool_category_word(category));
  const std::vector<ToolSpec> offered_offline = base_tool_names(offline, every);
  const auto holds = [](const std::vector<ToolSpec>& specs, std::string_view word) {
    return std::any_of(specs.begin(), specs.end(),
                       [&](const ToolSpec& spec) { return spec["function"]["name"] == word; });
  };
  for (const ToolRow& row : tool_table()) {
    const std::string_view word = tool_name_word(row.name);
    SCOPED_TRACE(word);
    EXPECT_EQ(tool_name_outside_action_set(word), !row.acting);
    EXPECT_EQ(holds(offered_offline, word), !row.dropped_offline);
    EXPECT_EQ(holds(asked, word), row.question_place > 0);
    // question_place counts from 1, and 0 keeps the tool out of the question set: the row with
    // place 1 must be found at asked[0].
    if (row.question_place > 0) {
      EXPECT_EQ(asked[row.question_place - 1]["function"]["name"], word);
    }
    // Asks about all categories, so a tool listed under a category that is not its own fails just
    // like one missing from its own.
    for (ToolCategory category : kToolCategories) {
      const std::vector<std::string_view> members = tool_category_members(category);
      EXPECT_EQ(std::find(members.begin(), members.end(), word) != members.end(),
                row.category == category);
    }
  }
  // Dropped offline and reaching the network are two facts of their own.
  EXPECT_TRUE(tool_row(ToolName::batch_tools).dropped_offline);
  EXPECT_FALSE(tool_row(ToolName::batch_tools).network);
  EXPECT_FALSE(tool_row(ToolName::mcp_call).dropped_offline);
  EXPECT_TRUE(tool_row(ToolName::mcp_call).network);
}

TEST(ToolTableTest, AliasesCountSeventeen) {
  std::size_t count = 0;
  for (const ToolRow& row : tool_table()) {
    count += row.aliases.size();
  }
  // Adding or removing an alias has to be matched here. A word that is no alias comes back
  // unchanged: Bash with a capital does not become run_bash.
  EXPECT_EQ(count, 17u);
  EXPECT_EQ(canonical_tool_name("run_terminal_cmd"), "run_bash");
  EXPECT_EQ(canonical_tool_name("Bash"), "Bash");
}

TEST(ToolTableTest, NamesOutsideTheTableHaveNoRow) {
  // Words are matched whole and with case: a capital, a trailing blank or an added s is enough to
  // find no row.
  for (std::string_view word : {"", "Read_file", "bash", "srv.tool", "read_file ", "todos"}) {
    EXPECT_FALSE(tool_name_from_word(word)) << word;
    EXPECT_EQ(find_tool_row(word), nullptr) << word;
  }
  EXPECT_TRUE(is_tool("todo", ToolName::todo));
  EXPECT_FALSE(is_tool("todo", ToolName::finish));
}

TEST(ToolTableTest, EachReaderMakesItsOwnVariant) {
  // One call for each tool, with arguments its reader accepts. An empty calls array gets past the
  // reader of batch_tools; it is turned down later, when the tool runs.
  const std::vector<std::pair<ToolName, base::Json>> cases = {
      {ToolName::create_file, {{"path", "a"}, {"content", "x"}}},
      {ToolName::read_file, {{"path", "a"}}},
      {ToolName::edit_file, {{"path", "a"}, {"old", "x"}, {"new", "y"}}},
      {ToolName::list_dir, base::Json::object()},
      {ToolName::run_bash, {{"command", "ls"}}},
      {ToolName::todo, {{"action", "list"}}},
      {ToolName::skills, {{"action", "list"}}},
      {ToolName::enable_tools, {{"tools", base::Json::array({"web_search"})}}},
      {ToolName::finish, base::Json::object()},
      {ToolName::append_file, {{"path", "a"}, {"content", "x"}}},
      {ToolName::delete_file, {{"path", "a"}}},
      {ToolName::search_files, {{"path", "."}, {"pattern", "x"}}},
      {ToolName::web_search, {{"query", "x"}}},
      {ToolName::web_fetch, {{"url", "http://127.0.0.1/"}}},
      {ToolName::web_search_multi, {{"queries", base::Json::array({"x"})}}},
      {ToolName::batch_tools, {{"calls", base::Json::array()}}},
      {ToolName::memory_store, {{"text", "x"}}},
      {ToolName::memory_recall, {{"query", "x"}}},
      {ToolName::mcp_call, {{"server", "s"}, {"tool", "t"}}},
  };
  // A new tool without a case above fails this count.
  ASSERT_EQ(cases.size(), kToolNameCount);
  for (const auto& [name, args] : cases) {
    const auto call = tool_row(name).read(args);
    ASSERT_TRUE(call) << tool_name_word(name);
    EXPECT_EQ(prepared_tool(*call), name);
    EXPECT_EQ(prepared_tool_name(*call), tool_name_word(name));
  }
  // A list of queries makes web_search a multiple search.
  const auto multi =
      tool_row(ToolName::web_search).read({{"query", base::Json::array({"a", "b"})}});
  ASSERT_TRUE(multi);
  // The variant follows the arguments and not the row that read them, so the tool that will run
  // has to be asked of the prepared call.
  EXPECT_EQ(prepared_tool(*multi), ToolName::web_search_multi);
  // A missing argument is the reader's error, named after its tool.
  const auto missing = tool_row(ToolName::run_bash).read(base::Json::object());
  ASSERT_FALSE(missing);
  const auto* details = missing.error().get_if<KernelError::ToolArgs>();
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(details->tool, "run_bash");
  EXPECT_EQ(details->text, "missing required argument `command`");
}

TEST(ToolTableTest, WhatTheGatesReadOfEachTool) {
  std::vector<std::string_view> reads;
  std::vector<std::string_view> writes;
  std::vector<std::string_view> severe;
  std::vector<std::string_view> network;
  for (const ToolRow& row : tool_table()) {
    const std::string_view word = tool_name_word(row.name);
    // A row has one child_path value, so no tool is in both lists; append_file and delete_file are
    // in neither.
    if (row.child_path == ChildPathCheck::read) reads.push_back(word);
    if (row.child_path == ChildPathCheck::write) writes.push_back(word);
    if (row.severe_outside_face) severe.push_back(word);
    if (row.network) network.push_back(word);
  }
  EXPECT_THAT(reads, ElementsAre("read_file", "list_dir", "search_files"));
  EXPECT_THAT(writes, ElementsAre("create_file", "edit_file"));
  // Severe takes in the four network tools and adds run_bash, enable_tools and delete_file, so
  // neither list can stand in for the other.
  EXPECT_THAT(severe, ElementsAre("run_bash", "enable_tools", "delete_file", "web_search",
                                  "web_fetch", "web_search_multi", "mcp_call"));
  EXPECT_THAT(network, ElementsAre("web_search", "web_fetch", "web_search_multi", "mcp_call"));
  // srv.tool has no row, as tested above, yet it counts as a network tool: this answer does not
  // come from the table.
  EXPECT_TRUE(is_network_tool_name("srv.tool"));
}

}  // namespace
}  // namespace kavrik
