// A parallel dispatch end to end: the built `kavrik run` makes a plan of two
// items and writes four notes; the stale-plan reminder hands the plan to
// children, which are the built program too, one at a time. The loopback
// model server answers each child with create_file and then finish.
#include <gtest/gtest.h>

#include <base/testing/temp_dir.h>

#include <fstream>
#include <sstream>

#include "support/fake_model_server.h"
#include "support/kavrik_process.h"
#include "support/scripted_model.h"

namespace kavrik::cli {
namespace {

namespace fs = std::filesystem;
using kavrik::testing::FakeModelServer;
using kavrik::testing::FakeReply;
using kavrik::testing::ProcessOutcome;

std::string dispatched_file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t occurrences_of(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++count;
  }
  return count;
}

TEST(DispatchProcess, ChildrenRunThePlanItemsAndTheirFilesComeBack) {
  base::testing::TempDir temp{"kavrik-dispatch-process"};
  FakeModelServer server;
  server.on("GET", "/api/tags", FakeReply::json(R"({"models":[{"name":"m:1b","size":1}]})"));
  server.on("GET", "/api/ps", FakeReply::json(R"({"models":[]})"));
  const auto reply = [&](const std::string& tool, const base::Json& arguments) {
    server.on("POST", "/api/chat", kavrik::testing::ollama_reply("", tool, arguments));
  };
  // The parent makes its plan and writes four notes; the stale-plan reminder
  // after the fourth hands the plan to the children, which take the next
  // replies one child after the other; then the parent finishes.
  reply("todo",
        {{"action", "create"},
         {"items", {"Convert a_upper.txt to upper case", "Rename columns in c_renamed.csv"}}});
  for (int i = 1; i <= 4; ++i) {
    reply("create_file", {{"path", "notes" + std::to_string(i) + ".txt"}, {"content", "note\n"}});
  }
  reply("create_file", {{"path", "a_upper.txt"}, {"content", "A\n"}});
  reply("finish", {{"summary", "a_upper.txt written"}});
  reply("create_file", {{"path", "c_renamed.csv"}, {"content", "x,y\n"}});
  reply("finish", {{"summary", "c_renamed.csv written"}});
  reply("finish", {{"summary", "notes1.txt to notes4.txt written"}});

  temp.write("kavrik-home/config.json", R"({"parallel":{
    "enabled": true, "child_model": "tiny:0.5b", "hard_cap": 1, "min_pending_items": 2,
    "min_dispatchable": 2, "poll_interval_s": 0.05, "per_task_timeout_s": 120,
    "max_retries": 0, "ram_reserve_bytes": 0, "runtime_overhead_bytes": 0,
    "process_overhead_bytes": 0, "ram_utilization_cap": 1.0, "child_ctx": 512}})");
  temp.write("task.md", "Create notes1.txt to notes4.txt with a plan, then finish.");

  kavrik::testing::KavrikProcess::Env env{{"HOME", (temp / "home").string()},
                                          {"KAVRIK_HOME", (temp / "kavrik-home").string()},
                                          {"OLLAMA_HOST", server.base_url()},
                                          {"NO_COLOR", "1"}};
  const ProcessOutcome outcome = kavrik::testing::run_kavrik(
      {"--no-start-engine", "run", "m:1b", (temp / "task.md").string(), (temp / "work").string()},
      env, "", temp.path());
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;

  EXPECT_EQ(occurrences_of(outcome.out, "@@DISPATCH@@{\"phase\":\"start\""), 1U) << outcome.out;
  EXPECT_EQ(occurrences_of(outcome.out, "@@DISPATCH@@{\"phase\":\"progress\""), 2U) << outcome.out;
  EXPECT_NE(outcome.out.find("@@DISPATCH@@{\"phase\":\"done\",\"total\":2,\"ok\":2,\"failed\":0"),
            std::string::npos)
      << outcome.out;
  EXPECT_EQ(dispatched_file_text(temp / "work/a_upper.txt"), "A\n");
  EXPECT_EQ(dispatched_file_text(temp / "work/c_renamed.csv"), "x,y\n");
  const std::string plan = dispatched_file_text(temp / "work/todo.json");
  EXPECT_EQ(occurrences_of(plan, "\"note\": \"done-by-subagent\""), 2U) << plan;

  std::size_t logs = 0;
  ASSERT_TRUE(fs::is_directory(temp / "work/_dispatch"));
  for (const auto& entry : fs::recursive_directory_iterator(temp / "work/_dispatch")) {
    if (entry.path().filename() != "agent.log") continue;
    ++logs;
    EXPECT_NE(dispatched_file_text(entry.path()).find("===== TASK COMPLETE ====="),
              std::string::npos)
        << entry.path();
  }
  EXPECT_EQ(logs, 2U);
}

}  // namespace
}  // namespace kavrik::cli
