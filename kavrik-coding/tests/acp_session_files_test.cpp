// A session driven end to end: the ACP agent over the real coding harness
// and turn loop, against a scripted model server on 127.0.0.1. What the
// session keeps for itself stays in the sessions folder; the client's
// project receives only what the model was asked to write.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <base/clock.h>
#include <base/files.h>
#include <base/run_loop.h>

#include "kavrik_agent/guards/turn_policy.h"
#include "kavrik_coding/acp_agent.h"
#include "kavrik_coding/coding_harness.h"
#include "kavrik_coding/stdio_transport.h"
#include "kavrik_conversation/sessions/session_files.h"
#include "support/acp_schema.h"
#include "support/fake_model_server.h"
#include "support/scripted_model.h"
#include "support/temp_folder.h"
#include "support/written_lines.h"

namespace kavrik::coding {
namespace {

namespace fs = std::filesystem;
using base::Json;
using kavrik::testing::FakeModelServer;
using kavrik::testing::ollama_reply;
using kavrik::testing::TempFolder;
using testing::WrittenLines;

// Requests go in as JSON lines through the connection, the agent runs the turn through the harness
// against the fake server, and what it writes gathers in lines_. The turn makes progress while
// await_answer drives the loop, so a test must wait for the answer before it looks at the folders.
class AcpSessionFilesTest : public ::testing::Test {
 protected:
  AcpSessionFilesTest() {
    fs::create_directories(project());
    fs::create_directories(sessions());
    SessionAgentOptions made;
    made.policy = turn_policy_for("coding");
    made.config = Config::defaults();
    made.config.no_start_engine = true;
    // The environment is fixed so that the machine's own settings cannot leak in: both home
    // variables point into the temporary folder, PATH is empty, and the model address is the fake
    // server's.
    made.env = AgentEnvSource{fixed_env({{"KAVRIK_HOME", home().string()},
                                         {"HOME", home().string()},
                                         {"PATH", ""},
                                         {"OLLAMA_HOST", server_.base_url()}}),
                              {}};
    AcpAgentOptions options;
    options.harness = std::make_shared<CodingHarness>(std::move(made));
    options.sessions_dir = sessions();
    options.model = "m:1b";
    options.clock = clock_;
    agent_ = std::make_unique<AcpAgent>(std::move(options));
    // The callback holds its own share of the poster, so the poster stays alive as long as the
    // agent may call it.
    agent_->serve_on(connection_, [poster = poster_](std::function<void()> task) {
      poster->post(std::move(task));
    });
  }
  // The destructor body runs before any member is destroyed, so the poster is detached while the
  // loop and the agent still exist.
  ~AcpSessionFilesTest() override { poster_->detach(); }

  fs::path home() const { return root_.path() / "home"; }
  fs::path sessions() const { return home() / "sessions"; }
  fs::path project() const { return root_.path() / "project"; }

  void request(int id, const std::string& method, const Json& params) {
    connection_.receive_line(base::dumpCompact(
        Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}));
  }
  // Lines are appended and never removed, so an index into lines_ keeps its meaning across calls;
  // updates_from depends on that.
  const std::vector<Json>& collect() {
    for (Json& line : written_.take_json()) lines_.push_back(std::move(line));
    return lines_;
  }
  // A request from the agent to the client also carries an id, so lines with a method are passed
  // over. The pointer leads into lines_ and may dangle once a later collect() appends.
  const Json* answer_to(int id) {
    for (const Json& line : collect()) {
      if (line.contains("id") && line["id"] == id && !line.contains("method")) return &line;
    }
    return nullptr;
  }
  Json await_answer(int id) {
    run_loop_until(loop_, *wake_, [&] { return answer_to(id) != nullptr; });
    // The answer is looked up again and returned as a copy, which stays valid while lines_ grows.
    return *answer_to(id);
  }
  // A new session in the project; its id.
  std::string new_session() {
    // Called directly on the agent, so the id comes from the returned outcome instead of a written
    // line. On failure the id is empty and the test carries on to fail at its next check.
    const RpcOutcome made = agent_->handle_session_new(
        Json{{"cwd", project().string()}, {"mcpServers", Json::array()}});
    EXPECT_TRUE(made.has_value());
    return made ? (*made)["sessionId"].get<std::string>() : std::string();
  }
  // One prompt of the text, run to its answer; the answer's result.
  Json prompt(const std::string& id, const std::string& text) {
    // Numbers start at 1 and are not reused within a fixture, so an earlier prompt's answer cannot
    // be taken for this one.
    const int number = ++prompts_;
    request(number, "session/prompt",
            Json{{"sessionId", id}, {"prompt", Json::array({{{"type", "text"}, {"text", text}}})}});
    // An error answer has no result and yields null here, which fails the caller's comparison
    // instead of throwing.
    return await_answer(number).value("result", Json());
  }
  // The session/update records from line `from` on, in order.
  std::vector<Json> updates_from(std::size_t from) {
    std::vector<Json> found;
    const std::vector<Json>& all = collect();
    // The start index counts all written lines, answers included, not just the updates.
    for (std::size_t i = from; i < all.size(); ++i) {
      if (all[i].value("method", "") == "session/update") {
        found.push_back(all[i]["params"]["update"]);
      }
    }
    return found;
  }
  static std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      names.push_back(fs::relative(entry.path(), folder).string());
    }
    // Directory iteration has no set order, so the names are sorted to compare as a list. Folders
    // are listed as well as files, and a stray empty folder would show up too.
    std::sort(names.begin(), names.end());
    return names;
  }

  TempFolder root_;
  FakeModelServer server_;
  // The agent sees this fixed time, while the loop below runs on the system clock, so waiting
  // works although the agent's time stands still.
  std::shared_ptr<base::ManualClock> clock_ =
      std::make_shared<base::ManualClock>(*base::parseIsoUtc("2026-03-14T09:30:05.250Z"));
  base::SystemClock loop_clock_;
  // Members are built in this order and destroyed in reverse: the loop needs its clock first, and
  // the wake and poster need the loop. The agent comes after the connection so that it goes first.
  base::RunLoop loop_{loop_clock_};
  std::shared_ptr<LoopWake> wake_ = *LoopWake::attach(loop_);
  std::shared_ptr<LoopPoster> poster_ = std::make_shared<LoopPoster>(loop_);
  WrittenLines written_;
  JsonRpcConnection connection_{written_.writer()};
  std::unique_ptr<AcpAgent> agent_;
  std::vector<Json> lines_;
  int prompts_ = 0;
};

TEST_F(AcpSessionFilesTest, TheTodoListIsTheSessionsOwnAndComesBackAsItsPlan) {
  // One prompt takes three model replies: two tool calls, then plain text that ends the turn.
  server_.on("POST", "/api/chat",
             ollama_reply("", "todo", Json{{"action", "create"}, {"items", {"a", "b"}}}));
  server_.on("POST", "/api/chat",
             ollama_reply("", "create_file", Json{{"path", "notes.txt"}, {"content", "hi\n"}}));
  server_.on("POST", "/api/chat", ollama_reply("Planned and written."));
  const std::string id = new_session();
  ASSERT_EQ(prompt(id, "plan, then write"), Json({{"stopReason", "end_turn"}}));

  EXPECT_EQ(names_in(project()), std::vector<std::string>{"notes.txt"});
  // The turn ended with a text reply: the session says so.
  EXPECT_EQ(read_session_meta(sessions(), id).value("status", ""), "done");
  const fs::path state = sessions() / (id + ".files");
  EXPECT_TRUE(fs::is_regular_file(state / "todo.json"));

  // Both items were created as bare strings. The first is expected to be in progress already, the
  // second pending, both at medium priority.
  const Json pending =
      Json::array({{{"content", "a"}, {"priority", "medium"}, {"status", "in_progress"}},
                   {{"content", "b"}, {"priority", "medium"}, {"status", "pending"}}});
  std::vector<std::string> kinds;
  Json first_plan;
  for (const Json& update : updates_from(0)) {
    EXPECT_TRUE(testing::session_update_problems(update).empty()) << update;
    kinds.push_back(update["sessionUpdate"]);
    if (update["sessionUpdate"] == "plan" && first_plan.is_null()) first_plan = update;
  }
  // The plan follows the todo call's own update, during the turn.
  const auto todo_done = std::find(kinds.begin(), kinds.end(), "tool_call_update");
  ASSERT_NE(todo_done, kinds.end());
  // Guards the dereference below in case the tool update was the last record.
  ASSERT_NE(todo_done + 1, kinds.end());
  EXPECT_EQ(*(todo_done + 1), "plan");
  EXPECT_EQ(first_plan["entries"], pending);

  // A load of the session replays its plan last.
  const std::size_t before_load = collect().size();
  const RpcOutcome loaded = agent_->handle_session_load(
      Json{{"sessionId", id}, {"cwd", project().string()}, {"mcpServers", Json::array()}},
      connection_);
  ASSERT_TRUE(loaded.has_value());
  const std::vector<Json> replay = updates_from(before_load);
  ASSERT_FALSE(replay.empty());
  EXPECT_EQ(replay.back()["sessionUpdate"], "plan");
  EXPECT_EQ(replay.back()["entries"], pending);
  EXPECT_EQ(names_in(project()), std::vector<std::string>{"notes.txt"});
}

// What the tools keep of the files they change or remove (backups, trash)
// is the session's too: the project holds the model's work only.
TEST_F(AcpSessionFilesTest, BackupsAndTrashStayOutOfTheProject) {
  {
    // Each temporary stream closes at the end of its statement, so the contents are on disk before
    // the turn starts.
    std::ofstream(project() / "keep.txt") << "one\n";
    std::ofstream(project() / "old.txt") << "gone\n";
  }
  server_.on(
      "POST", "/api/chat",
      ollama_reply("", "edit_file", Json{{"path", "keep.txt"}, {"old", "one"}, {"new", "two"}}));
  server_.on("POST", "/api/chat", ollama_reply("", "delete_file", Json{{"path", "old.txt"}}));
  server_.on("POST", "/api/chat", ollama_reply("Edited and removed."));
  const std::string id = new_session();
  ASSERT_EQ(prompt(id, "edit keep, drop old"), Json({{"stopReason", "end_turn"}}));

  // One exact list proves two things: old.txt is gone, and no backup lies beside keep.txt.
  EXPECT_EQ(names_in(project()), std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(base::readFile(project() / "keep.txt").value_or(""), "two\n");
  // names_in lists folders too, so the name "trash" is matched directly under the session's
  // folder.
  const std::vector<std::string> kept = names_in(sessions() / (id + ".files"));
  EXPECT_NE(std::find(kept.begin(), kept.end(), "trash"), kept.end())
      << ::testing::PrintToString(kept);
}

}  // namespace
}  // namespace kavrik::coding
