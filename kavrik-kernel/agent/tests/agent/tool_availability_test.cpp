/*
 * Checks how a tool call's name is judged against what the run offers. offered_tool_names pulls
 * the names out of JSON tool definitions, and unavailable_tool_answer takes a name, the ToolFace
 * and such a list, giving nullopt when the call may go on or the text the model gets instead. The
 * answers are compared in full, so a change of wording has to be made here too.
 */
#include "kavrik_agent/agent/tool_availability.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavrik_agent/agent/reply_handling.h"

namespace kavrik {
namespace {

TEST(ToolAvailabilityTest, OfferedNamesOfDefinitions) {
  // The second entry has a number as its name and the third is no object at all. Both are skipped
  // without an error, and the remaining names keep their order.
  const std::vector<base::Json> definitions = {
      {{"type", "function"}, {"function", {{"name", "read_file"}}}},
      {{"type", "function"}, {"function", {{"name", 3}}}},
      "text",
      {{"type", "function"}, {"function", {{"name", "app.list"}}}}};
  EXPECT_EQ(offered_tool_names(definitions), (std::vector<std::string>{"read_file", "app.list"}));
}

TEST(ToolAvailabilityTest, Answers) {
  ToolFace face = new_tool_face({"run_bash"}, false);
  const std::vector<std::string> offered = {"read_file", "create_file", "finish"};
  EXPECT_EQ(unavailable_tool_answer("read_file", face, offered), std::nullopt);
  // MCP tools are not checked against the offer or the face.
  EXPECT_EQ(unavailable_tool_answer("app.create_record", face, offered), std::nullopt);
  // run_bash is both disabled on the face and absent from the offer; the answer about disabling
  // wins.
  EXPECT_EQ(unavailable_tool_answer("run_bash", face, offered),
            "[tool run_bash is disabled for this run. Do not try to read the same content "
            "through another tool: write the output file with create_file, or call finish if you "
            "already have enough.]");
  EXPECT_EQ(unavailable_tool_answer("web_search", face, offered),
            "[tool web_search is not available (not in the tool list assembled for this run: "
            "either its category was not loaded, or the name does not exist). Do not invent tool "
            "names: create_file for output files, edit_file/create_file to change files, "
            "read_file to read; the full list is in your tool definitions.]");
  // The line break in the name is turned into a space, so the answer stays on one line.
  EXPECT_EQ(unavailable_tool_answer("ls -la\n/tmp", face, offered),
            "[invalid tool name ls -la /tmp: it contains whitespace or markup, which is "
            "chat-template text that leaked into the call's name. The name must be exactly one "
            "entry from your tool list; a shell command belongs in the `command` argument of "
            "run_bash.]");
  EXPECT_TRUE(unavailable_tool_answer(std::string(81, 'a'), face, offered).has_value());
  // The text holds the offered name read_file, yet it is refused: the name must match as a whole.
  EXPECT_TRUE(unavailable_tool_answer("<|tool|>read_file", face, offered).has_value());
}

}  // namespace
}  // namespace kavrik
