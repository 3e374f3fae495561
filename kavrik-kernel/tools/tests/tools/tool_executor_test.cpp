/*
 * Runs tools against a real ToolContext and compares the exact answer text and the outcomes left
 * in the context. Single tools are handed over as prepared calls, while batches go through
 * run_tool_call as JSON, so that hooks, availability checks and the parent's own outcome take
 * part. A batch splits its work: MCP items run on other threads and the rest in order, yet the
 * answer lists the items in the order they were given. The context lives for a whole test, so
 * enabled tools and settings carry over from one call to the next.
 */
#include "kavrik_tools/tools/tool_executor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "kavrik_tools/tools/tool_runner.h"
#include "tools/tool_fixture.h"

namespace kavrik {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Answers every MCP call with its name and notes the thread it ran on.
class RecordingMcp final : public McpToolCaller {
 public:
  // Records the server and tool after the name has been split, with the arguments in compact form,
  // so a test can see what reached the caller and not just what was answered.
  std::string mcp_call_tool(std::string_view server, std::string_view tool, const base::Json& args,
                            const std::filesystem::path&) override {
    // Several batch items may call in at the same moment, so both containers change under the
    // lock. The tests read them without it, but only once the batch has returned.
    std::lock_guard lock(mutex_);
    threads.insert(std::this_thread::get_id());
    calls.push_back(std::string(server) + "." + std::string(tool) + " " + base::dumpCompact(args));
    return "[answer of " + std::string(server) + "." + std::string(tool) + "]";
  }
  std::mutex mutex_;
  std::set<std::thread::id> threads;
  std::vector<std::string> calls;
};

// The helpers enter at two levels: execute and enable hand over a finished PreparedCall, so names
// and JSON arguments play no part, while batch passes JSON through run_tool_call and gets the
// handling around a call too.
class ToolExecutorTest : public testing::ToolFixture {
 protected:
  std::string execute(PreparedCall call) {
    return execute_builtin_tool(*context_, std::move(call));
  }
  std::string enable(std::vector<std::string> tools) {
    return execute(prepared::EnableTools{std::move(tools)});
  }
  std::string batch(const base::Json& calls) {
    return run_tool_call(*context_, "batch_tools", {{"calls", calls}});
  }
};

TEST_F(ToolExecutorTest, FinishAnswersWithItsSummary) {
  EXPECT_EQ(execute(prepared::Finish{""}), "[TASK_COMPLETE] ");
  EXPECT_EQ(execute(prepared::Finish{"all done"}), "[TASK_COMPLETE] all done");
}

// The steps build on each other through context_->enabled_tools, so their order matters. The first
// enables web_search once although it is named twice; the second then finds nothing left to do.
TEST_F(ToolExecutorTest, EnableTools) {
  const std::string core =
      "create_file, read_file, edit_file, list_dir, run_bash, todo, skills, enable_tools, finish";
  EXPECT_EQ(enable({"web_search", "web_search"}),
            "[enabled tools: web_search. Now available: " + core + ", web_search]");
  EXPECT_EQ(enable({"web_search"}),
            "[enabled tools: (none). Now available: " + core +
                ", web_search] Nothing to enable: the tools you asked for are already available, "
                "just call them.");
  // A core tool such as read_file can't be enabled, so it is listed with the unknown names, and
  // repeated names are repeated in the message. The list of advanced tools still includes
  // web_search, which is already enabled.
  EXPECT_EQ(enable({"read_file", "nope", "read_file"}),
            "[enabled tools: (none). Now available: " + core +
                ", web_search] Unknown tool name(s) (do not exist, cannot be enabled): "
                "read_file, nope, read_file. Advanced tools that can be enabled: append_file, "
                "batch_tools, delete_file, mcp_call, memory_recall, memory_store, search_files, "
                "web_fetch, web_search, web_search_multi.");
  // Dotted names are reported once as loaded on demand but are not stored, which is why the final
  // check finds just web_search and memory_store.
  EXPECT_EQ(enable({"srv.a", "srv.a", "memory_store"}),
            "[enabled tools: memory_store. Now available: " + core +
                ", web_search, memory_store] MCP tools loaded on demand: srv.a");
  EXPECT_EQ(enable({}), "[enabled tools: (none). Now available: " + core +
                            ", web_search, memory_store] Nothing to enable: the tools you asked "
                            "for are already available, just call them.");
  EXPECT_THAT(context_->enabled_tools, ElementsAre("web_search", "memory_store"));
}

// A skill from the working folder and one held in the context appear in the same list. Loading
// returns the body under a heading, with the front matter between the --- lines removed.
TEST_F(ToolExecutorTest, SkillsArmReadsTheWorkFolderAndBuiltInSkills) {
  std::filesystem::create_directories(workdir_ / "skills");
  std::ofstream(workdir_ / "skills" / "notes.md")
      << "---\nname: notes\ndescription: Keeps notes\n---\nWrite.";
  context_->builtin_skills.push_back(Skill{"app",
                                           "Builds apps",
                                           "<built-in>/app.md",
                                           {},
                                           std::string("---\nname: app\n---\nUse it."),
                                           false});
  const std::string list = execute(prepared::Skills{SkillsAction::List, std::nullopt});
  EXPECT_NE(list.find("\u2022 notes: Keeps notes"), std::string::npos) << list;
  EXPECT_NE(list.find("\u2022 app: Builds apps"), std::string::npos) << list;
  EXPECT_EQ(execute(prepared::Skills{SkillsAction::Load, "app"}), "### SKILL: app\nUse it.");
}

TEST_F(ToolExecutorTest, ArmsNotBuiltYetSayTheirToolIsNotAvailable) {
  EXPECT_EQ(execute(prepared::WebFetch{"http://127.0.0.1/"}),
            "[tool error: web_fetch is not available yet]");
  EXPECT_EQ(execute(prepared::McpCall{"srv", "t", base::Json::object()}),
            "[tool error: mcp_call is not available yet]");
}

TEST_F(ToolExecutorTest, FetchTargetAndSourcesFolder) {
  EXPECT_EQ(sources_folder(*context_), workdir_ / "sources");
  EXPECT_EQ(fetch_save_target(*context_).display, FetchDisplay::Relative);
  // The same folder spelled with a trailing dot is a different path text, yet the display stays
  // relative; the folders are therefore not compared by their raw spelling. A launch folder that
  // really differs switches to full paths and moves the save folder there.
  context_->launch_dir = workdir_ / ".";
  EXPECT_EQ(fetch_save_target(*context_).display, FetchDisplay::Relative);
  context_->launch_dir = folder_ / "launch";
  EXPECT_EQ(fetch_save_target(*context_).display, FetchDisplay::FullPath);
  EXPECT_EQ(fetch_save_target(*context_).folder, folder_ / "launch" / "sources");
}

TEST_F(ToolExecutorTest, BatchRefusalsOfItsOwn) {
  EXPECT_EQ(batch(base::Json::array()),
            "[batch_tools: a calls array is required, of the form [{tool, args}, ...]]");
  // One nested batch refuses the whole call: the answer has no section for the finish item,
  // although that item is valid and comes first.
  EXPECT_EQ(batch({{{"tool", "finish"}}, {{"tool", "batch_tools"}}}),
            "[batch_tools: nested batch_tools is not allowed]");
}

TEST_F(ToolExecutorTest, BatchRunsTheFirstEightInOrder) {
  base::Json calls = base::Json::array();
  for (int i = 1; i <= 8; ++i) {
    calls.push_back({{"tool", "finish"}, {"args", {{"summary", std::to_string(i)}}}});
  }
  // The ninth item would be refused as a nested batch if it were looked at. Since the batch still
  // runs, the nesting check covers just the eight items that are kept, and the tenth is dropped as
  // well.
  calls.push_back({{"tool", "batch_tools"}});
  calls.push_back({{"tool", "finish"}});
  const std::string answer = batch(calls);
  EXPECT_THAT(answer, StartsWith("### [1] finish\n[TASK_COMPLETE] 1\n\n### [2] finish\n"));
  EXPECT_THAT(answer, HasSubstr("### [8] finish\n[TASK_COMPLETE] 8"));
  EXPECT_THAT(answer, Not(HasSubstr("[9]")));
  EXPECT_EQ(context_->batch_outcomes.size(), 8u);
}

// Headings keep the name as it was passed (write_file), while the error below uses the canonical
// create_file. An item with an empty name gets "?" as its heading and doesn't stop the others.
TEST_F(ToolExecutorTest, BatchNetworkItemsRunOnThreadsAndTheRestInOrder) {
  auto mcp = std::make_shared<RecordingMcp>();
  context_->mcp = mcp;
  // An item's answer is cut to 2000 characters. The prefix "[TASK_COMPLETE] " takes 16 of them, so
  // 1984 of the 3000 letters remain.
  const std::string long_text(3000, 'z');
  const std::string answer = batch({
      {{"tool", "srv.lookup"}, {"args", {{"q", 1}}}},
      {{"tool", "write_file"}, {"args", {{"path", "a.txt"}}}},
      {{"tool", ""}},
      {{"tool", "mcp_call"}, {"args", {{"server", "s2"}, {"tool", "t"}}}},
      {{"tool", "finish"}, {"args", {{"summary", long_text}}}},
  });
  EXPECT_EQ(answer,
            "### [1] srv.lookup\n[answer of srv.lookup]\n\n"
            "### [2] write_file\n[tool error: create_file is missing argument 'content'. "
            "Required arguments: [\"content\"]. You passed: [\"path\"]. Correct example: "
            "create_file(path=\"app.py\", content=\"...file content...\") Add the missing "
            "argument and retry with the same content (change nothing else).]\n\n"
            "### [3] ?\n[unknown tool]\n\n"
            "### [4] mcp_call\n[answer of s2.t]\n\n"
            "### [5] finish\n" +
                ("[TASK_COMPLETE] " + long_text).substr(0, 2000));
  // The two network items may reach the caller in either order, so the order of the calls is left
  // open here. The answer above is compared exactly because its sections follow the item numbers.
  EXPECT_THAT(mcp->calls, ::testing::UnorderedElementsAre("srv.lookup {\"q\":1}", "s2.t {}"));
  EXPECT_EQ(mcp->threads.count(std::this_thread::get_id()), 0u);
  EXPECT_THAT(context_->batch_outcomes,
              ElementsAre(ToolOutcome::ok(), ToolOutcome::error(), ToolOutcome::error(),
                          ToolOutcome::ok(), ToolOutcome::ok()));
  // Failed items mark their own outcomes, but the batch call itself still counts as ok.
  EXPECT_EQ(context_->outcome, ToolOutcome::ok());
}

TEST_F(ToolExecutorTest, BatchItemsPassTheChecksOfASingleCall) {
  auto mcp = std::make_shared<RecordingMcp>();
  context_->mcp = mcp;
  // Only finish and the MCP tools are offered in this turn.
  context_->availability_check = [](std::string_view name) -> std::optional<std::string> {
    // This check would also turn down batch_tools. The batch runs nevertheless, so the check is
    // applied to its items and not to the parent call made through run_tool_call.
    if (name == "finish" || name.find('.') != std::string_view::npos) {
      return std::nullopt;
    }
    return "[tool " + std::string(name) + " is not available]";
  };
  // The hook appends its input to the log and ends it with a newline. The relative path lands in
  // the working folder because add_hook sets the hooks' folder to it.
  add_hook(HookEvent::PreToolUse, "cat >> pre.log; echo >> pre.log");
  add_hook(HookEvent::PostToolUse,
           R"(printf '{"hookSpecificOutput":{"additionalContext":"seen"}}')");
  // The last section ends in two hook lines: the first belongs to the finish item, the second to
  // the batch call around it. Items turned down by the availability check get no hook line.
  const std::string answer = batch({
      {{"tool", "srv.lookup"}},
      {{"tool", "run_bash"}, {"args", {{"command", "touch ran.marker"}}}},
      {{"tool", "web_search"}, {"args", {{"query", "x"}}}},
      {{"tool", "finish"}},
  });
  EXPECT_EQ(answer,
            "### [1] srv.lookup\n[answer of srv.lookup]\n[hook: seen]\n\n"
            "### [2] run_bash\n[tool run_bash is not available]\n\n"
            "### [3] web_search\n[tool web_search is not available]\n\n"
            "### [4] finish\n[TASK_COMPLETE] \n[hook: seen]\n[hook: seen]");
  EXPECT_FALSE(std::filesystem::exists(workdir_ / "ran.marker"));
  // The parent batch call and its two items that ran went through the hooks.
  const std::string log = read(workdir_ / "pre.log");
  // Searching for the tool_name key, and not for the bare name, finds calls that reached the hook;
  // a name merely mentioned among the parent's arguments doesn't match.
  EXPECT_THAT(log, HasSubstr(R"("tool_name":"srv.lookup")"));
  EXPECT_THAT(log, HasSubstr(R"("tool_name":"finish")"));
  EXPECT_THAT(log, Not(HasSubstr(R"("tool_name":"run_bash")")));
  EXPECT_THAT(context_->batch_outcomes, ElementsAre(ToolOutcome::ok(), ToolOutcome::error(),
                                                    ToolOutcome::error(), ToolOutcome::ok()));
}

TEST_F(ToolExecutorTest, ABlockedOrRefusedNetworkItemDoesNotRun) {
  auto mcp = std::make_shared<RecordingMcp>();
  context_->mcp = mcp;
  // Exit code 2 blocks the call, and what the hook wrote to stderr becomes the reason in the
  // answer. The matcher must fit the whole name, so neither srv.open nor the parent batch_tools is
  // held up.
  add_hook(HookEvent::PreToolUse, "echo no >&2; exit 2", "srv\\.secret");
  const std::string answer = batch({{{"tool", "srv.secret"}}, {{"tool", "srv.open"}}});
  EXPECT_EQ(answer,
            "### [1] srv.secret\n[tool error: blocked by a project hook: no]\n\n"
            "### [2] srv.open\n[answer of srv.open]");
  EXPECT_THAT(mcp->calls, ElementsAre("srv.open {}"));
  EXPECT_THAT(context_->batch_outcomes,
              ElementsAre(ToolOutcome::refused(RefusalKind::hook, false), ToolOutcome::ok()));
  // A refused item makes the batch call count as refused.
  EXPECT_EQ(context_->outcome, ToolOutcome::refused(RefusalKind::hook, false));
}

}  // namespace
}  // namespace kavrik
