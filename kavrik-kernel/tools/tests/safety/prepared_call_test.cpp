/*
 * Checks how a prepared call is reduced to a tool name and to the GateCall that the safety gate
 * judges: which of its strings becomes the path, which the command, and whether that path is
 * checked as a read, a write or not at all.
 */
#include "kavrik_tools/safety/prepared_call.h"

#include <gtest/gtest.h>

#include "kavrik_tools/tool_base/tool_table.h"

namespace kavrik {
namespace {

TEST(PreparedCallTest, ToolNamesFollowTheVariantOrder) {
  EXPECT_EQ(prepared_tool_name(prepared::CreateFile{"a", "b", false}), "create_file");
  EXPECT_EQ(prepared_tool_name(prepared::RunBash{"ls"}), "run_bash");
  EXPECT_EQ(prepared_tool_name(prepared::SearchFiles{"src", "x"}), "search_files");
  EXPECT_EQ(prepared_tool_name(prepared::McpCall{}), "mcp_call");
  // Adding or removing an alternative of the variant breaks this count, so the number has to move
  // with it.
  EXPECT_EQ(std::variant_size_v<PreparedCall>, 19u);
}

TEST(PreparedCallTest, GateReadsPathOrCommand) {
  const GateCall write = gate_call(prepared::AppendFile{"notes.md", "x"});
  EXPECT_EQ(write.tool, "append_file");
  EXPECT_EQ(write.path, "notes.md");
  EXPECT_EQ(write.command, "");
  EXPECT_EQ(write.path_check, GatePath::write);
  EXPECT_EQ(gate_call(prepared::SearchFiles{"src", "x"}).path_check, GatePath::read);
  const GateCall bash = gate_call(prepared::RunBash{"echo hi"});
  EXPECT_EQ(bash.command, "echo hi");
  EXPECT_EQ(bash.path, "");
  EXPECT_EQ(bash.path_check, GatePath::none);
  // A ListDir built without arguments still gives the gate a path to judge.
  EXPECT_EQ(gate_call(prepared::ListDir{}).path, ".");
  EXPECT_EQ(gate_call(prepared::WebFetch{"https://x"}).path, "");
}

}  // namespace
}  // namespace kavrik
