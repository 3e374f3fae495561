/*
 * Runs the whole program inside the test, with string streams in place of the standard ones, and
 * checks exit status, output and error text together. `run` supplies the complete input up front,
 * so serving ends by itself once the input is used up. The tests that need folders make them in a
 * temporary directory of their own.
 */
#include "corvanta_mcp/program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "base/json.h"
#include "base/testing/temp_dir.h"

namespace corvanta {
namespace {

struct ProgramRun {
  int status;
  std::string out;
  std::string err;
};

ProgramRun run(const std::vector<std::string>& args, const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  const int status = runCompanion(args, in, out, err);
  return ProgramRun{status, out.str(), err.str()};
}

TEST(CompanionProgram, ServesTheChosenGroupsOfTheFolderUntilTheInputEnds) {
  const base::testing::TempDir dir("corvanta-mcp");
  const std::string folder = (dir / "shop.vemilota").string();
  // The folder has to exist before the run, because the program refuses a missing one; the engine
  // then creates app.db in it.
  std::filesystem::create_directories(folder);
  // The space after the comma must not matter: the first three names expected below come from
  // views and the last two from process.
  const ProgramRun served =
      run({"--app", folder, "--groups", "views, process"},
          "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\"}\n"
          "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":"
          "\"set_entity\",\"arguments\":{\"name\":\"customer\"}}}\n");
  EXPECT_EQ(served.status, 0);
  EXPECT_EQ(served.err, "");
  std::istringstream lines(served.out);
  std::string line;
  std::vector<std::string> names;
  ASSERT_TRUE(std::getline(lines, line));
  const base::Json listed = base::parseJson(line);
  for (const base::Json& tool : listed["result"]["tools"]) names.push_back(tool["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"set_list", "set_view", "set_summary",
                                             "set_automation", "set_step"}));
  // Answers come in the order of the requests, one to a line, so the second line belongs to the
  // tool call.
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(base::parseJson(line)["result"]["content"][0]["text"],
            "error tool_off: \"set_entity\" is in the group core, which is not switched on for "
            "the agent. next: the person can switch it on in the agent setup");
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder) / "app.db"));
}

TEST(CompanionProgram, AFolderThatCannotBeOpenedEndsWithStatusOneAndOneLine) {
  const base::testing::TempDir dir("corvanta-mcp");
  const std::string missing = (dir / "gone.vemilota").string();
  // A plain file fails the same directory check as a missing path and so gets the same message.
  const std::string file = dir.write("file.vemilota", "not a folder").string();
  // This folder passes the directory check, so the failure comes from opening the engine, and the
  // text of its exception ends the message.
  dir.write("broken.vemilota/app.db", "this is not a database, just some text of some length");
  const std::string broken = (dir / "broken.vemilota").string();
  const struct {
    std::string folder;
    std::string err;
  } cases[] = {
      {missing, "corvanta_mcp: cannot open the app in " + missing + ": no such folder\n"},
      {file, "corvanta_mcp: cannot open the app in " + file + ": no such folder\n"},
      {broken, "corvanta_mcp: cannot open the app in " + broken + ": file is not a database\n"},
  };
  for (const auto& c : cases) {
    // A request is waiting in the input, so the empty output below shows that serving never began.
    const ProgramRun failed =
        run({"--app", c.folder}, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
    EXPECT_EQ(failed.status, 1) << c.folder;
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, c.err);
  }
  // The failed run must not have created the folder it was asked for.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(CompanionProgram, ACommandLineWithoutTheFolderIsRefused) {
  const ProgramRun refused = run({"--groups", "core"});
  // CLI11 gives 106 for a missing required option, which keeps a wrong command line apart from the
  // 1 of a folder that cannot be opened.
  EXPECT_EQ(refused.status, 106);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "--app is required\nRun with --help for more information.\n");
}

}  // namespace
}  // namespace corvanta
