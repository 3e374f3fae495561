// The general task runner: the work folder set-up, the preferences laid over
// the AGENT_* settings, the conversation a turn resumes or starts, the
// failures that become notes, a whole turn against the loopback model server
// through the web API, and what a chat keeps between its messages.
#include "kavrik_general/runner/general_runner.h"

#include <array>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include <base/testing/temp_dir.h>

#include <kavrik_agent/guards/turn_policy.h>
#include <kavrik_conversation/sessions/run_checkpoint.h>
#include <kavrik_conversation/sessions/session_files.h>
#include <kavrik_tools/skills/builtin_skills.h>
#include <kavrik_tools/tools/todo_plan.h>

#include "support/fake_model_server.h"
#include "support/scripted_model.h"
#include "support/test_server.h"

namespace kavrik::general {
namespace {

namespace fs = std::filesystem;
using testing::data_lines;

// The file is read in binary so its bytes compare unchanged. A file that cannot be opened gives an
// empty string, so a missing file fails a comparison with the expected text instead of throwing.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every event the hub carried while `run` ran, as data lines.
std::vector<std::string> events_of(WebEventHub& hub, const std::function<void()>& run) {
  // The subscription has to come before the run, so that the receiver is there for the first
  // event. The hub is polled once afterwards, so whatever a test wants to see must be published
  // before `run` returns.
  auto receiver = hub.subscribe();
  run();
  std::vector<std::string> lines;
  for (const auto& record : receiver->poll().events) {
    auto line = data_lines(record->wire);
    lines.insert(lines.end(), line.begin(), line.end());
  }
  return lines;
}

TEST(PrefsOverSettings, ContextOnlyInItsRange) {
  struct Case {
    base::Json ctx;
    std::uint32_t expected;
  };
  // The accepted range is 1 to 4294967295, the largest 32-bit value. Zero, a negative number, one
  // past the top, a fraction, a numeric string and null each leave the 8000 that was set before.
  const std::vector<Case> cases = {
      {4096, 4096}, {1, 1},         {4294967295u, 4294967295u},
      {0, 8000},    {-1, 8000},     {4294967296u, 8000},
      {12.5, 8000}, {"4096", 8000}, {nullptr, 8000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ctx.dump());
    // Each case gets its own settings, so a value laid by an earlier case cannot pass for the kept
    // 8000.
    AgentEnvSettings settings;
    settings.ctx = 8000;
    lay_prefs_over_settings(settings, base::Json{{"ctx", c.ctx}}, "/nowhere");
    EXPECT_EQ(settings.ctx, c.expected);
  }
}

// One settings object goes through three calls. Temperature and think are overwritten even when
// the prefs hold null, nothing or a wrong type, which clears the 0.7 and the true set here. The
// prediction count is replaced just by a positive number: 0 and -5 leave 8192, and 2048 takes its
// place.
TEST(PrefsOverSettings, TemperaturePredictAndThinkComeFromThePrefsOnly) {
  AgentEnvSettings settings;
  settings.temperature = 0.7F;
  settings.think = true;
  settings.num_predict = 8192;
  lay_prefs_over_settings(settings, base::Json{{"temp", nullptr}, {"num_predict", 0}}, "/x");
  EXPECT_EQ(settings.temperature, std::nullopt);
  EXPECT_EQ(settings.think, std::nullopt);
  EXPECT_EQ(settings.num_predict, 8192);
  lay_prefs_over_settings(settings, base::Json{{"num_predict", -5}, {"think", "yes"}}, "/x");
  EXPECT_EQ(settings.num_predict, 8192);
  EXPECT_EQ(settings.think, std::nullopt);
  lay_prefs_over_settings(
      settings, base::Json{{"temp", 0.25}, {"num_predict", 2048}, {"think", false}}, "/x");
  EXPECT_EQ(settings.temperature, 0.25F);
  EXPECT_EQ(settings.num_predict, 2048);
  EXPECT_EQ(settings.think, false);
}

// The override needs both the flag and the file. The calls try the flag without the file, the file
// without the flag, then both; the path from the settings survives the first two.
TEST(PrefsOverSettings, SystemOverrideOnlyWhenEnabledAndPresent) {
  const base::testing::TempDir home("kavrik-runner");
  AgentEnvSettings settings;
  settings.system_file = "/env/system.txt";
  lay_prefs_over_settings(settings, base::Json{{"sys_enable", true}}, home.path());
  EXPECT_EQ(settings.system_file, fs::path("/env/system.txt"));
  std::ofstream(home / "system_override.txt") << "be brief";
  lay_prefs_over_settings(settings, base::Json{{"sys_enable", false}}, home.path());
  EXPECT_EQ(settings.system_file, fs::path("/env/system.txt"));
  lay_prefs_over_settings(settings, base::Json{{"sys_enable", true}}, home.path());
  EXPECT_EQ(settings.system_file, home / "system_override.txt");
  // The batch preference counts only as a JSON true: the number 1 does not switch it on, and prefs
  // that are not an object read as false.
  EXPECT_TRUE(prefs_batch(base::Json{{"batch", true}}));
  EXPECT_FALSE(prefs_batch(base::Json{{"batch", 1}}));
  EXPECT_FALSE(prefs_batch(base::Json::array()));
}

// Runs the task runner directly, without the web API. Each test has its own temp folder and hub;
// `request` and `run` agree on temp/home as the home folder, and temp/work exists beforehand only
// if the test creates it.
class Runner : public ::testing::Test {
 protected:
  GeneralTaskRequest request(bool resume) {
    GeneralTaskRequest request;
    request.task = "make hello.txt";
    request.model = "m:1b";
    request.session = "chat_0101_000000";
    request.workdir = temp / "work";
    request.home = temp / "home";
    request.resume = resume;
    return request;
  }
  // Lays down what an earlier turn leaves behind: a checkpoint, its elapsed time and a plan. Each
  // stream is a temporary that closes at the end of its statement, so the contents are on disk
  // before the runner looks.
  void seed_work_files() {
    fs::create_directories(temp / "work");
    std::ofstream(temp / "work/.agent_state.json") << "{}";
    std::ofstream(temp / "work/.agent_state.meta.json") << R"({"elapsed_sec":900})";
    std::ofstream(temp / "work/todo.json") << "[]";
  }
  std::vector<std::string> run(GeneralTaskRequest request, std::map<std::string, std::string> env,
                               TurnRunner turn = {}) {
    // emplace does not replace an existing key, so a test that passes its own KAVRIK_HOME keeps
    // it.
    env.emplace("KAVRIK_HOME", (temp / "home").string());
    AgentGeneralRunner runner(fixed_env(std::move(env)), std::move(turn));
    return events_of(*hub, [&] {
      runner.run_general_task(std::move(request), std::make_shared<std::atomic<bool>>(false), hub,
                              nullptr);
    });
  }

  base::testing::TempDir temp{"kavrik-runner"};
  std::shared_ptr<WebEventHub> hub = WebEventHub::make();
};

// The value 12k stops being a number at the k, so the run ends at the settings, before any model
// is needed. The files checked afterwards show that the folder was already prepared by then: the
// task was written and the old state removed.
TEST_F(Runner, MalformedContextIsOneNoteAfterTheWorkFolderSetUp) {
  seed_work_files();
  const auto lines = run(request(false), {{"AGENT_CTX", "12k"}});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            R"({"id":1,"type":"note","data":"[error] config: AGENT_CTX=12k: invalid digit found )"
            R"(in string"})");
  EXPECT_EQ(file_text(temp / "work/task_input.txt"), "make hello.txt");
  EXPECT_FALSE(fs::exists(temp / "work/.agent_state.json"));
  // A new task must not inherit the old one's elapsed time against its budget.
  EXPECT_FALSE(fs::exists(temp / "work/.agent_state.meta.json"));
  EXPECT_FALSE(fs::exists(temp / "work/todo.json"));
}

// The same bad setting ends the run early, which leaves the work folder just as the set-up left
// it. With resume on, the checkpoint, its elapsed time and the plan must all still be there.
TEST_F(Runner, ResumedTurnKeepsCheckpointAndPlan) {
  seed_work_files();
  const auto lines = run(request(true), {{"AGENT_CTX", "12k"}});
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_TRUE(fs::exists(temp / "work/.agent_state.json"));
  EXPECT_TRUE(fs::exists(temp / "work/.agent_state.meta.json"));
  EXPECT_TRUE(fs::exists(temp / "work/todo.json"));
}

TEST_F(Runner, WorkFolderThatCannotBeMadeIsOneNote) {
  // A plain file stands where a parent folder is needed, so creating the folder below it fails
  // whatever permissions the test runs with. The note carries the system's own error text.
  std::ofstream(temp / "blocker") << "a file";
  GeneralTaskRequest blocked = request(false);
  blocked.workdir = temp / "blocker/work";
  const auto lines = run(std::move(blocked), {});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], R"({"id":1,"type":"note","data":"[error] workdir )" +
                          (temp / "blocker/work").string() + R"(: Not a directory"})");
}

TEST_F(Runner, ACheckpointThatCannotGoIsOneNote) {
  // A directory with something in it takes the checkpoint's place. A plain remove refuses it, and
  // the failure must end the run with a note; a recursive delete would wipe the content and break
  // this test.
  fs::create_directories(temp / "work/.agent_state.json/inside");
  const auto lines = run(request(false), {});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], R"({"id":1,"type":"note","data":"[error] )" +
                          (temp / "work/.agent_state.json").string() +
                          R"(: Directory not empty"})");
}

// A turn resumes the chat's saved conversation with the message appended,
// never the work folder's checkpoint; a fresh turn, and a chat that saved
// nothing, start afresh. The turn's budget comes from the message, and the
// page gets none of the command line's "[RESUMED …]" or "[time-budget]"
// lines.
TEST_F(Runner, TheSavedConversationIsResumedNeverTheCheckpoint) {
  // The server answers just the model list and the version. It has no chat reply, because the
  // scripted turn below takes the place of the loop that would ask for one.
  kavrik::testing::FakeModelServer model;
  model.on("GET", "/api/tags", kavrik::testing::FakeReply::json(R"({"models":[{"name":"m:1b"}]})"));
  model.on("GET", "/api/version", kavrik::testing::FakeReply::json(R"({"version":"0.9.0"})"));
  std::vector<Message> given;
  std::optional<double> budget;
  // Records what the runner hands to a turn, then returns the conversation with one answer added.
  // It captures by reference, so `given` and `budget` hold the values of the latest run.
  TurnRunner turn =
      [&](Agent&, std::vector<Message> conversation, const std::optional<std::string>&,
          std::optional<double> time_budget) -> tl::expected<std::vector<Message>, KernelError> {
    given = conversation;
    budget = time_budget;
    conversation.push_back(Message::assistant("done"));
    return conversation;
  };
  struct Case {
    const char* label;
    bool resume;
    // Messages of the saved conversation; none: nothing saved.
    std::optional<std::size_t> stored;
    // Messages the turn was given.
    std::size_t given;
    bool checkpoint_kept;
  };
  // A resumed conversation is the stored messages plus the new one, 4 + 1 = 5, while a fresh one
  // has 2 with the task last. The checkpoint follows the resume flag alone: the last two cases
  // start afresh and still keep it.
  const std::vector<Case> cases = {
      {"fresh", false, 4, 2, false},
      {"resumes the saved conversation", true, 4, 5, true},
      {"an empty saved conversation starts afresh", true, 0, 2, true},
      {"nothing saved starts afresh", true, std::nullopt, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Removes the conversation file of the case before. Without this, the last case would find a
    // saved conversation and no longer test a chat that has none.
    fs::remove_all(temp / "home/sessions");
    fs::create_directories(temp / "work");
    // The checkpoint holds 3 messages, so a turn that resumed it would be given 4, a count that no
    // case expects.
    save_agent_state(temp / "work" / kCheckpointFileName,
                     {Message::system("s"), Message::user("old"), Message::assistant("a")});
    // The old elapsed time of 900 seconds is larger than the new budget of 300. The budget must
    // still arrive whole, even in the cases that keep this file.
    std::ofstream(temp / "work/.agent_state.meta.json") << R"({"elapsed_sec":900})";
    ASSERT_TRUE(save_todo(temp / "work", {TodoItem{"old step", false}}));
    // The file name must match the session of `request`, or the runner would not find the
    // conversation. The messages are identical filler, since just their number is checked.
    if (c.stored) {
      fs::create_directories(temp / "home/sessions");
      ASSERT_TRUE(save_messages_file(temp / "home/sessions/chat_0101_000000.json",
                                     std::vector<Message>(*c.stored, Message::assistant("s"))));
    }
    GeneralTaskRequest chat = request(c.resume);
    // The time limit sits in the message itself: 5 min becomes 5 * 60 = 300 seconds, and the text
    // still reaches the model and task_input.txt unshortened.
    chat.task = "do it in 5 min";
    chat.config.no_start_engine = true;
    const auto lines =
        run(std::move(chat),
            {{"HOME", (temp / "user").string()}, {"OLLAMA_HOST", model.base_url()}}, turn);
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find("[error]"), std::string::npos) << line;
      EXPECT_EQ(line.find("[RESUMED"), std::string::npos) << line;
      EXPECT_EQ(line.find("[time-budget]"), std::string::npos) << line;
    }
    // This has to be an ASSERT, because calling back() on an empty vector in the next check would
    // be undefined.
    ASSERT_EQ(given.size(), c.given);
    EXPECT_EQ(given.back().content, "do it in 5 min");
    EXPECT_EQ(budget, 300.0);
    EXPECT_EQ(fs::exists(temp / "work" / kCheckpointFileName), c.checkpoint_kept);
    EXPECT_EQ(fs::exists(temp / "work/.agent_state.meta.json"), c.checkpoint_kept);
    // A fresh conversation drops the old plan; a resumed one keeps it.
    EXPECT_EQ(load_todo(temp / "work").size(), c.given == 2 ? 0u : 1u);
    EXPECT_EQ(file_text(temp / "work/task_input.txt"), "do it in 5 min");
  }
}

// The identity texts and the general skills as the web host offers them.
TEST(GeneralTexts, IdentityTextsAndSkills) {
  // Each element is one line of the prompt, although a long one is split over several literals.
  // The names in braces are expected literally, so these functions return the text before they are
  // filled in. The indexes 3 and 12 used below depend on this order.
  const std::vector<std::string> lines = {
      "You are an autonomous AI agent in a workspace directory.",
      "JUDGE INTENT FIRST - decide what the user wants before deciding how to act:",
      "- Small talk, greetings, introducing yourself, general knowledge questions (e.g. "
      "\"hello\", \"who are you\", \"what can you do\", \"what's the weather like\"):",
      "  ANSWER IN PLAIN TEXT. Never call a tool, never create a todo, never create a file or "
      "run a command.",
      "- Real work (writing code, creating or editing files, analysing data, researching, "
      "running commands, fixing bugs):",
      "  first call todo(action=create) to make a numbered plan, then execute it step by step "
      "with tools, updating the todo as you go.",
      "RULES:",
      "- Do not treat \"hello / what do you do\" as a task to demonstrate tools on. Just answer.",
      "- Actually DO the work with tools when it's a real task (write code, run it, fix errors "
      "until verified). Never just describe.",
      "- Need web, memory or MCP tools? Call enable_tools first; they then become available.",
      "- {PLATFORM_LINE}",
      "- Home directory: {USER_HOME}. To save outside the workspace (e.g. the desktop at "
      "{USER_HOME}/Desktop) use the real absolute path; the out-of-workspace confirmation will "
      "let it through. Never invent directories.",
      "- Be concise in text; put large content in tool arguments."};
  const auto join = [](std::vector<std::string> parts) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : "\n") + part;
    return text;
  };
  const std::string general = join(lines);
  std::vector<std::string> unattended_lines = lines;
  // The unattended text differs in just two places: the plain-text answer line and the closing
  // line each gain a sentence about finish. They add 18 and 55 characters, which is the 73 between
  // the sizes 1225 and 1298.
  unattended_lines[3] += " Then call finish.";
  unattended_lines[12] += " Call finish only when answered or fully verified done.";
  const std::string unattended = join(unattended_lines);
  EXPECT_EQ(general.size(), 1225u);
  EXPECT_EQ(unattended.size(), 1298u);
  EXPECT_EQ(base_identity_text(), general);
  EXPECT_EQ(unattended_identity_text(), unattended);

  const std::vector<std::array<std::string, 3>> expected = {
      {"doc_digest",
       "Speed-read a long document: read it in chunks, produce a summary, key points and action "
       "items",
       "# Speed-reading a long document\n"},
      {"file_organizer", "Tidy a folder: group by type / date, batch rename, find duplicates",
       "# File organising\n"},
      {"markdown_report", "Report format: ## sections, bullet points, conclusion first",
       "# Report format\n"},
      {"web_research",
       "Deep research: multi-query search + cross-checking, summarised into a report file",
       "# Deep research and report\n"},
  };
  const std::vector<Skill> skills = builtin_general_skills();
  // The loop uses one index for both lists, so the sizes must agree before it starts. The skills
  // are also expected in this order.
  ASSERT_EQ(skills.size(), expected.size());
  for (std::size_t i = 0; i < skills.size(); ++i) {
    EXPECT_EQ(skills[i].name, expected[i][0]);
    EXPECT_EQ(skills[i].description, expected[i][1]);
    // A skill without a body becomes an empty string here and fails the search instead of
    // throwing. The heading must directly follow a line of three dashes.
    EXPECT_NE(skills[i].body.value_or("").find("\n---\n" + expected[i][2]), std::string::npos);
    EXPECT_TRUE(skills[i].triggers.empty());
    EXPECT_FALSE(skills[i].autoload);
  }
}

// A whole chat through the web API: the model writes a file and finishes.
TEST(GeneralTurn, ChatWritesTheFileAndStreamsTheTurn) {
  kavrik::testing::FakeModelServer model;
  model.on("GET", "/api/tags", kavrik::testing::FakeReply::json(R"({"models":[{"name":"m:1b"}]})"));
  // The turn takes two model calls: the first reply asks for create_file with some text before it,
  // and the second asks for finish, which ends the turn.
  model.on("POST", "/api/chat",
           kavrik::testing::ollama_reply(
               "Writing it. ", "create_file",
               base::Json{{"path", "hello.txt"}, {"content", "hello from the model\n"}}));
  model.on(
      "POST", "/api/chat",
      kavrik::testing::ollama_reply("", "finish", base::Json{{"summary", "hello.txt written"}}));
  testing::TestServer server;
  {
    // The inner block closes the stream, so the settings are flushed to disk before a chat can
    // read them.
    std::ofstream config(server.home / "config.json");
    config << R"({"no_start_engine":true})";
  }
  // The runner is put in place before the chat is posted, and its environment points both home
  // variables at the test server's folder and the model address at the fake server.
  server.state().runner =
      std::make_shared<AgentGeneralRunner>(fixed_env({{"KAVRIK_HOME", server.home.path().string()},
                                                      {"HOME", server.home.path().string()},
                                                      {"OLLAMA_HOST", model.base_url()}}));
  testing::SseReader reader(server);
  // The chat must not be posted before the event stream is open, or the first events of the turn
  // could be missed.
  server.state().streams.wait_until_open(1);
  const auto reply =
      server.post_json("/api/chat", R"({"prompt":"Create hello.txt","model":"m:1b"})");
  ASSERT_EQ(reply.head.status, 200);
  // The 200 status does not show that the turn is over. The files and the stream are checked only
  // after the exit event has arrived.
  ASSERT_TRUE(reader.wait_for("\"type\":\"exit\"")) << reader.text();
  EXPECT_EQ(file_text(server.home / "work/hello.txt"), "hello from the model\n");
  EXPECT_EQ(file_text(server.home / "work/task_input.txt"), "Create hello.txt");
  // The turn's conversation is saved under the chat's session name.
  const std::string session = *server.state().session();
  bool saved = false;
  for (const auto& entry : fs::directory_iterator(server.home / "sessions")) {
    // The dot after the session name keeps a longer name that merely starts the same from counting
    // as a match.
    saved = saved || entry.path().filename().string().starts_with(session + ".");
  }
  EXPECT_TRUE(saved) << session;
  const std::string text = reader.text();
  EXPECT_NE(text.find("====== start · m:1b ======"), std::string::npos) << text;
  EXPECT_NE(text.find("create_file"), std::string::npos) << text;
  EXPECT_NE(text.find("Writing it. "), std::string::npos) << text;
  EXPECT_NE(text.find("TASK COMPLETE"), std::string::npos) << text;
  EXPECT_EQ(text.find("[error]"), std::string::npos) << text;
  // The exit event must also be the last one, with nothing published after it.
  EXPECT_NE(data_lines(text).back().find(R"("type":"exit")"), std::string::npos);
}

// Chats through the web API whose turns a scripted turn loop runs.
class ScriptedChat : public ::testing::Test {
 protected:
  // The reader is connected by its member initialiser before this body runs, so waiting for one
  // open stream here means that no test can post a chat too early.
  ScriptedChat() {
    model.on("GET", "/api/tags",
             kavrik::testing::FakeReply::json(R"({"models":[{"name":"m:1b"}]})"));
    std::ofstream(server.home / "config.json") << R"({"no_start_engine":true})";
    server.state().streams.wait_until_open(1);
  }

  // The turn loop of every later chat: it notes the tools the agent has
  // switched on, and the message "switch the web on" switches on
  // web_search (then throws when `throws`).
  void run_turns_noting_tools(bool throws) {
    // `throws` is captured by value because the loop outlives this call; `this` stays valid, since
    // the fixture owns the server that runs it.
    TurnRunner turn =
        [this, throws](Agent& agent, std::vector<Message> conversation,
                       const std::optional<std::string>&,
                       std::optional<double>) -> tl::expected<std::vector<Message>, KernelError> {
      // The tools are noted before the switch below, so `seen` shows what the turn started with
      // and not what it changed.
      seen.push_back(agent.tools.enabled_tools);
      if (conversation.back().content == "switch the web on") {
        agent.tools.enabled_tools.push_back("web_search");
        // The throw comes after the tool is switched on, so the change exists only in the agent
        // and no conversation is returned.
        if (throws) throw std::runtime_error("the loop broke");
      }
      conversation.push_back(Message::assistant("ok"));
      return conversation;
    };
    server.state().runner = std::make_shared<AgentGeneralRunner>(
        fixed_env({{"KAVRIK_HOME", server.home.path().string()},
                   {"HOME", server.home.path().string()},
                   {"OLLAMA_HOST", model.base_url()}}),
        std::move(turn));
  }

  // Posts the chat and waits for its turn's "exit".
  void chat(const char* body) {
    // The text of earlier turns already contains an exit event, so the wait starts from the
    // current end. The mark is taken before the post, because a quick turn could finish before a
    // later one. A failed ASSERT leaves just this helper, not the test.
    const std::size_t mark = reader.text().size();
    ASSERT_EQ(server.post_json("/api/chat", body).head.status, 200);
    ASSERT_TRUE(reader.wait_for("\"type\":\"exit\"", mark)) << reader.text();
  }

  // The order of these members matters: the reader is built from the server, so it must come after
  // it, and it is then destroyed first.
  kavrik::testing::FakeModelServer model;
  testing::TestServer server;
  testing::SseReader reader{server};
  // The tools switched on at the start of each turn.
  std::vector<std::vector<std::string>> seen;
};

// A chat's later messages find the tools its agent switched on with
// enable_tools; a new chat, and a message that starts its chat afresh,
// start without them.
TEST_F(ScriptedChat, AChatKeepsItsEnabledToolsBetweenMessages) {
  // The second message finds web_search, and the new chat starts without it. The third message
  // switches it on again, so that the fourth, sent with resume off, has something to drop.
  run_turns_noting_tools(false);
  chat(R"({"prompt":"switch the web on","model":"m:1b"})");
  chat(R"({"prompt":"now search","model":"m:1b"})");
  ASSERT_EQ(server.post_json("/api/newchat", "{}").head.status, 200);
  chat(R"({"prompt":"switch the web on","model":"m:1b"})");
  chat(R"({"prompt":"afresh","model":"m:1b","resume":false})");
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], std::vector<std::string>{});
  EXPECT_EQ(seen[1], std::vector<std::string>{"web_search"});
  EXPECT_EQ(seen[2], std::vector<std::string>{});
  EXPECT_EQ(seen[3], std::vector<std::string>{});
  EXPECT_EQ(reader.text().find("[error]"), std::string::npos) << reader.text();
}

// A turn whose loop throws ends with one note, and the chat's next message
// still finds what the agent had switched on before it threw.
TEST_F(ScriptedChat, ATurnThatThrowsKeepsWhatItsAgentCarries) {
  // Only the message that switches the web on throws, so the second chat runs to its normal end
  // and records what was carried over.
  run_turns_noting_tools(true);
  chat(R"({"prompt":"switch the web on","model":"m:1b"})");
  const std::string first = reader.text();
  EXPECT_NE(first.find("[error] agent stopped: the turn ended abnormally: the loop broke"),
            std::string::npos)
      << first;
  chat(R"({"prompt":"now search","model":"m:1b"})");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], std::vector<std::string>{"web_search"});
  // The search starts behind the first turn's output, because that part rightly contains an error
  // note.
  EXPECT_EQ(reader.text().find("[error]", first.size()), std::string::npos) << reader.text();
}

}  // namespace
}  // namespace kavrik::general
