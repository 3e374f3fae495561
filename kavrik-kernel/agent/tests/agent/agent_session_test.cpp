// The agent session over the real Ollama client, against the loopback
// scripted model server: opening, turns on the caller's thread, interrupts
// and the session log.
#include "kavrik_agent/agent/agent_session.h"

#include <gtest/gtest.h>

#include <base/log.h>
#include <base/testing/temp_dir.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "kavrik_agent/guards/turn_policy.h"
#include "kavrik_conversation/sessions/session_files.h"
#include "kavrik_tools/tools/todo_plan.h"
#include "support/fake_model_server.h"
#include "support/scripted_model.h"

namespace kavrik {
namespace {

namespace fs = std::filesystem;
using testing::FakeModelServer;
using testing::FakeReply;
using testing::RecordedRequest;

// Opened in binary, so the bytes come back unchanged and a check for a trailing newline is exact.
// A file that is absent gives an empty string and no error, which means that a check for missing
// text also passes when there is no file.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Keeps the Line events in the order they were sent and drops the other kinds, so a test can
// compare the set-up lines without the streamed reply between them.
std::vector<std::string> lines_of(const std::vector<TurnEvent>& events) {
  std::vector<std::string> lines;
  for (const TurnEvent& event : events) {
    if (const auto* line = std::get_if<TurnEvent::Line>(&event.value)) lines.push_back(line->text);
  }
  return lines;
}

// Joins the Text pieces without a separator. A reply that reaches the sink in several pieces
// therefore compares as one string.
std::string text_of(const std::vector<TurnEvent>& events) {
  std::string text;
  for (const TurnEvent& event : events) {
    if (const auto* piece = std::get_if<TurnEvent::Text>(&event.value)) text += piece->text;
  }
  return text;
}

// Matches a whole line and not a part of one, so a longer line that contains the text does not
// count.
bool has_line(const std::vector<TurnEvent>& events, std::string_view text) {
  for (const std::string& line : lines_of(events)) {
    if (line == text) return true;
  }
  return false;
}

// Shared ground for the session tests: a scripted server, a temporary home, one configuration and
// one list of events. Each session's sink writes into that list, so a session must not outlive the
// fixture; the tests hold theirs in local variables, which go first.
class AgentSessionTest : public ::testing::Test {
 protected:
  AgentSessionTest() {
    server_.on("GET", "/api/tags", FakeReply::json(R"({"models":[{"name":"m:1b","size":1}]})"));
    server_.on("GET", "/api/version", FakeReply::json(R"({"version":"0.9.0"})"));
    // With this set, a server that does not answer is reported in a line and no real engine is
    // started on the test machine.
    config_.no_start_engine = true;
  }

  // A closed set of variables in place of the process environment. Both home folders lie under the
  // temporary folder, so the sessions and logs that the tests write land there; only the Ollama
  // address differs between callers.
  EnvLookup env(const std::string& ollama_host) const {
    return fixed_env({{"HOME", (temp_ / "home").string()},
                      {"KAVRIK_HOME", (temp_ / "kavrik-home").string()},
                      {"OLLAMA_HOST", ollama_host},
                      {"PATH", "/usr/bin:/bin"}});
  }

  // Builds the request that the tests then adjust. The skills travel beside the policy and not
  // inside it: they are moved to the request and the policy's own list is emptied. The first test
  // checks that the opened session has them back in its settings and its tools.
  AgentSessionRequest request(std::optional<std::string> name = std::nullopt) {
    AgentSessionRequest request;
    request.settings.model = "m:1b";
    request.settings.workdir = temp_.folder("work").string();
    TurnPolicy policy = turn_policy_for("general");
    request.skills = std::move(policy.skills);
    // A vector that has been moved from has no promised content, so it is emptied explicitly
    // before the policy goes into the settings.
    policy.skills.clear();
    request.settings.policy = std::move(policy);
    request.settings.sleep_scale = 0.0F;
    request.name = std::move(name);
    // Captures the fixture, so events from every session opened with this request gather in the
    // one list; a test that opens several sessions has to clear it between them if it counts
    // lines.
    request.sink = [this](TurnEvent event) { events_.push_back(std::move(event)); };
    return request;
  }

  // Opens a session against the scripted server and gives it a conversation, so that send() can
  // follow at once. On failure it returns null after recording the error, which is why callers
  // check the pointer before they use it.
  std::unique_ptr<AgentSession> open(AgentSessionRequest request) {
    auto session = AgentSession::open(std::move(request), config_, env(server_.base_url()), logs_);
    // ADD_FAILURE records the error but does not leave the function, so the null return needs its
    // own statement.
    if (!session) ADD_FAILURE() << session.error().text();
    if (!session) return nullptr;
    // A chat's first conversation: the system message alone.
    std::vector<Message> opening = (*session)->opening_messages("");
    // opening_messages() ends with the user's message, here an empty one. Taking it off leaves the
    // system message at index 0, and the first text sent then lands at index 1.
    opening.pop_back();
    (*session)->set_conversation(std::move(opening));
    // The session is a unique_ptr inside the expected value, so it has to be moved out.
    return std::move(*session);
  }

  // The ending is "(from default)" because neither the fixture's configuration nor its environment
  // chooses a backend.
  std::string engine_line(const std::string& url) const {
    return "[engine] Ollama · " + url + " (from default)";
  }

  FakeModelServer server_;
  base::testing::TempDir temp_{"kavrik-agent-session"};
  Config config_ = Config::defaults();
  const base::SystemClock clock_;
  // Built from clock_, and members are built in the order they are declared, so it must stay below
  // it.
  SessionLogRegistry logs_{clock_};
  std::vector<TurnEvent> events_;
};

// Follows one turn from opening to answer. The events are read straight after send() returns,
// without any wait, so the turn must be finished and its text delivered by then.
TEST_F(AgentSessionTest, OpensWithItsEngineLineAndCarriesATurnOnTheCallersThread) {
  server_.on("POST", "/api/chat", testing::ollama_reply("Hello there."));
  auto session = open(request());
  ASSERT_NE(session, nullptr);
  ASSERT_FALSE(events_.empty());
  // Taken from the front of the list, since the turn has not started and the opening lines are all
  // there is.
  EXPECT_EQ(lines_of(events_).front(), engine_line(server_.base_url()));
  EXPECT_EQ(session->agent().settings.policy.skills.size(),
            turn_policy_for("general").skills.size());
  EXPECT_EQ(session->agent().tools.builtin_skills.size(),
            session->agent().settings.policy.skills.size());

  ASSERT_TRUE(session->send("hi", std::nullopt));
  EXPECT_EQ(text_of(events_), "Hello there.");
  const std::vector<Message>& conversation = session->conversation();
  // The system message, the user's text and the answer make three. Only a lower bound is asked
  // for, and the answer is looked up at the end.
  ASSERT_GE(conversation.size(), 3u);
  EXPECT_EQ(conversation[1].content, "hi");
  EXPECT_EQ(conversation.back().role, Role::Assistant);
  EXPECT_EQ(conversation.back().content, "Hello there.");
}

// The decider's line comes before the engine's line, and only in a session that is not a sandboxed
// child. Off gives one line, Shadow gives two, and Shadow in a child gives one again.
TEST_F(AgentSessionTest, TheSetUpLinesComeBeforeAnyTurnInTheirOrder) {
  struct Case {
    DeciderMode mode;
    bool child_sandbox;
    bool decider_line;
  };
  const Case cases[] = {
      {DeciderMode::Off, false, false},
      {DeciderMode::Shadow, false, true},
      {DeciderMode::Shadow, true, false},
  };
  for (const Case& c : cases) {
    // The list belongs to the fixture and would otherwise still hold the lines of the case before,
    // which would spoil the exact count below.
    events_.clear();
    config_.decider.mode = c.mode;
    AgentSessionRequest opening = request();
    opening.settings.child_sandbox = c.child_sandbox;
    auto session = open(std::move(opening));
    ASSERT_NE(session, nullptr);
    const std::vector<std::string> lines = lines_of(events_);
    ASSERT_EQ(lines.size(), c.decider_line ? 2u : 1u);
    if (c.decider_line) {
      EXPECT_TRUE(lines[0].starts_with("[decider] Decision model d1:latest: shadow mode only."))
          << lines[0];
    }
    EXPECT_EQ(lines.back(), engine_line(server_.base_url()));
  }
}

// Calls AgentSession::open directly, because the fixture's helper always passes the scripted
// server's address. The warning must come first, and the engine line still follows, so an engine
// that is down does not stop the opening.
TEST_F(AgentSessionTest, AnEngineThatDoesNotAnswerIsReportedAndTheSessionStillOpens) {
  const std::string url = testing::unused_loopback_url();
  auto session = AgentSession::open(request(), config_, env(url), logs_);
  ASSERT_TRUE(session) << session.error().text();
  EXPECT_EQ(lines_of(events_),
            (std::vector<std::string>{
                "⚠️ Ollama not answering at " + url + "; not starting it (--no-start-engine).",
                engine_line(url)}));
}

// A base URL combined with the Ollama backend is refused while the agent is being built. The
// caller gets the same error text that KernelError::config gives, and no engine line may have been
// shown for an agent that never existed.
TEST_F(AgentSessionTest, AnAgentThatCannotBeBuiltFailsTheOpening) {
  config_.backend_override = Backend::Ollama;
  config_.base_url_override = "http://127.0.0.1:9/v1";
  auto session = AgentSession::open(request(), config_, env(server_.base_url()), logs_);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().text(),
            KernelError::config("--base-url needs --backend lmstudio or openai (Ollama's address "
                                "is OLLAMA_HOST)")
                .text());
  for (const std::string& line : lines_of(events_)) EXPECT_FALSE(line.starts_with("[engine]"));
}

// A name makes the session write two files: a log of what was shown and a JSON file of the
// messages. Nothing is stored until the first turn is over, so stored_messages() is empty right
// after opening.
TEST_F(AgentSessionTest, ANamedSessionLogsItsTurnsAndKeepsItsConversation) {
  server_.on("POST", "/api/chat", testing::ollama_reply("Noted."));
  auto session = open(request("talk"));
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->stored_messages(), std::nullopt);
  ASSERT_TRUE(session->send("remember this", std::nullopt));
  EXPECT_TRUE(has_line(events_, "[session saved: talk]"));

  const std::string log = file_text(session->sessions_folder() / "talk.log");
  // The leading space and the newline show that the text ends a log line and has something in
  // front of it, while the exact stamp is left open.
  EXPECT_NE(log.find(" [session saved: talk]\n"), std::string::npos) << log;
  // The set-up lines were shown before the log was open.
  EXPECT_EQ(log.find(engine_line(server_.base_url())), std::string::npos) << log;
  const auto stored = session->stored_messages();
  ASSERT_TRUE(stored);
  // Compares sizes only: the stored conversation must hold as many messages as the live one after
  // the turn.
  EXPECT_EQ(stored->size(), session->conversation().size());
}

// Both sessions have the same name. The first finds no stored file and starts with one system
// message; the second is opened after three messages were saved under that name and takes those
// over.
TEST_F(AgentSessionTest, AChatContinuesItsStoredConversationElseBeginsWithTheSystemMessage) {
  auto fresh = open(request("talk"));
  ASSERT_NE(fresh, nullptr);
  fresh->set_chat_conversation();
  ASSERT_EQ(fresh->conversation().size(), 1u);
  EXPECT_EQ(fresh->conversation()[0].role, Role::System);

  const std::vector<Message> stored{Message::system("s"), Message::user("hi"),
                                    Message::assistant("hello")};
  // Written by hand to the place where a session called "talk" looks, so the test does not depend
  // on a turn having been run.
  ASSERT_TRUE(save_messages_file(fresh->sessions_folder() / "talk.json", stored));
  auto resumed = open(request("talk"));
  ASSERT_NE(resumed, nullptr);
  resumed->set_chat_conversation();
  ASSERT_EQ(resumed->conversation().size(), 3u);
  EXPECT_EQ(resumed->conversation().back().content, "hello");
}

// Covers the life of a log: a warning is copied to the logs open at that moment, once to each.
// Earlier messages, messages below warning level and messages after a session has closed stay out.
TEST_F(AgentSessionTest, WarningsReachTheLogsOfTheOpenSessionsOnce) {
  base::logger("kavrik.test")->warn("before any log");
  auto first = open(request("first"));
  auto second = open(request("second"));
  // Open at the same time but without a name, so it shows that a session without a name does not
  // cause a second copy in the others' logs.
  auto unnamed = open(request());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  base::logger("kavrik.test")->info("not copied");
  base::logger("kavrik.test")->warn("disk {}", "low");
  // Destroying the session ends its log. The error logged next must reach first.log and not
  // second.log.
  second.reset();
  base::logger("kavrik.test")->error("gone");
  const std::string one = file_text(first->sessions_folder() / "first.log");
  // The second session is gone by now, so its log is found through the first one's folder, which
  // both share.
  const std::string two = file_text(first->sessions_folder() / "second.log");
  // Counts the occurrences, as a plain find could not tell one copy from two.
  const auto count = [](const std::string& text, const std::string& line) {
    std::size_t found = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
      ++found;
    }
    return found;
  };
  EXPECT_EQ(count(one, " [warn] WARN kavrik.test: disk low\n"), 1u) << one;
  EXPECT_EQ(count(one, " [warn] ERROR kavrik.test: gone\n"), 1u) << one;
  EXPECT_EQ(count(two, " [warn] WARN kavrik.test: disk low\n"), 1u) << two;
  EXPECT_EQ(two.find("gone"), std::string::npos) << two;
  EXPECT_EQ(one.find("before any log"), std::string::npos) << one;
  EXPECT_EQ(one.find("not copied"), std::string::npos) << one;
}

TEST_F(AgentSessionTest, AFailedTurnKeepsTheConversationWithTheUsersMessageAtItsEnd) {
  AgentSessionRequest opening = request();
  // This hook takes the place of the real turn and receives the conversation by value. When it
  // fails it hands nothing back, so the session must have kept its own copy with the new message.
  opening.run_turn = [](Agent&, std::vector<Message>, const std::optional<std::string>&,
                        std::optional<double>) -> tl::expected<std::vector<Message>, KernelError> {
    return tl::unexpected(KernelError(KernelError::Ollama{"model gone"}));
  };
  auto session = open(std::move(opening));
  ASSERT_NE(session, nullptr);
  const std::size_t before = session->conversation().size();
  const auto result = session->send("try", std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), KernelError(KernelError::Ollama{"model gone"}).text());
  // The system message alone makes 1 before, and 2 after, with "try" last. The user's text is
  // therefore not lost and the turn can be tried again.
  EXPECT_EQ(session->conversation().size(), before + 1);
  EXPECT_EQ(session->conversation().back().content, "try");
}

// A front end that keeps the conversation itself opens a session per turn:
// no engine check and no set-up lines, the turns saved under the name.
TEST_F(AgentSessionTest, ASessionForOneTurnIsOpenedQuietlyAndSavedUnderItsName) {
  server_.on("POST", "/api/chat", testing::ollama_reply("Turn answered."));
  auto opened =
      AgentSession::open_for_turn(request("acp_1218_020000"), config_, env(server_.base_url()));
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  AgentSession& session = **opened;
  // Nothing may reach the sink during the opening, whereas open() sends at least the engine line.
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(session.agent().tools.builtin_skills.size(), turn_policy_for("general").skills.size());
  for (const RecordedRequest& seen : server_.requests()) {
    EXPECT_NE(seen.path, "/api/version") << "no engine check";
  }
  // The caller supplies the whole conversation, the user's message included, and then calls
  // run_turn(). Using send() here would add a further user message.
  session.set_conversation(session.opening_messages("hello"));
  ASSERT_TRUE(session.run_turn(std::nullopt));
  EXPECT_EQ(text_of(events_), "Turn answered.");
  // Hands the messages over to the caller and leaves the session's own conversation empty, as the
  // check below confirms.
  const std::vector<Message> conversation = session.take_conversation();
  ASSERT_EQ(conversation.size(), 3u);
  EXPECT_EQ(conversation.back().content, "Turn answered.");
  EXPECT_TRUE(session.conversation().empty());
  EXPECT_TRUE(fs::exists(temp_ / "kavrik-home" / "sessions" / "acp_1218_020000.json"));
  // Only the messages are kept for such a session; unlike a named session from open(), it has no
  // log.
  EXPECT_FALSE(fs::exists(temp_ / "kavrik-home" / "sessions" / "acp_1218_020000.log"));
}

// A task that starts afresh finds no plan of an earlier task; one that
// continues a conversation keeps its plan. The plan is the state folder's.
TEST_F(AgentSessionTest, AFreshTaskConversationDropsTheEarlierPlanOfTheStateFolder) {
  AgentSessionRequest opening = request();
  const fs::path state = temp_.folder("state");
  opening.settings.state_dir = state;
  auto session = open(std::move(opening));
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->state_folder(), state);
  // The plan is saved after opening, so it is set_task_conversation() that is tested and not the
  // opening.
  ASSERT_TRUE(save_todo(state, {TodoItem{"old step", false}}));

  std::vector<Message> continued = session->opening_messages("go on");
  continued.push_back(Message::assistant("going"));
  continued.push_back(Message::user("more"));
  // This conversation has four messages: system, user, assistant and user. It already holds an
  // answer, so the plan of one step must survive.
  session->set_task_conversation(continued);
  EXPECT_EQ(load_todo(state).size(), 1u);
  EXPECT_EQ(session->conversation().size(), continued.size());

  // Only the system message and the task are present here, so it counts as a new task and the plan
  // is removed.
  session->set_task_conversation(session->opening_messages("a new task"));
  EXPECT_TRUE(load_todo(state).empty());
  EXPECT_EQ(session->conversation().size(), 2u);
}

// run_task() sets the conversation and runs it in one call. The hook notes the budget it is given,
// which shows the change of unit: 1.5 minutes arrive as 1.5 * 60 = 90 seconds.
TEST_F(AgentSessionTest, ATaskRunsOverItsConversationWithTheChosenBudgetInSeconds) {
  AgentSessionRequest opening = request();
  const fs::path state = temp_.folder("state");
  opening.settings.state_dir = state;
  std::vector<std::optional<double>> budgets;
  opening.run_turn =
      [&budgets](Agent&, std::vector<Message> conversation, const std::optional<std::string>&,
                 std::optional<double> budget) -> tl::expected<std::vector<Message>, KernelError> {
    budgets.push_back(budget);
    // The returned list becomes the session's conversation, so two opening messages and this one
    // give the three checked below.
    conversation.push_back(Message::assistant("done"));
    return conversation;
  };
  auto session = open(std::move(opening));
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(save_todo(state, {TodoItem{"old step", false}}));
  ASSERT_TRUE(session->run_task(session->opening_messages("a task"),
                                ChosenBudget{1.5, "CLI time limit 1.5 min"}));
  EXPECT_TRUE(load_todo(state).empty());
  ASSERT_EQ(session->conversation().size(), 3u);
  EXPECT_EQ(session->conversation().back().content, "done");
  // Without a chosen budget the hook must get no value at all, and not zero or the budget of the
  // run before.
  ASSERT_TRUE(session->run_task(session->conversation(), std::nullopt));
  EXPECT_EQ(budgets, (std::vector<std::optional<double>>{90.0, std::nullopt}));
}

}  // namespace
}  // namespace kavrik
