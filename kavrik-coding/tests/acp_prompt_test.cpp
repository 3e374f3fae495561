/*
 * Runs prompts through an AcpAgent with scripted turns and checks what the client sees. A prompt
 * comes in as a JSON-RPC line, the harness opens a runtime that plays the test's script on a turn
 * thread, and the events it emits are relayed as session/update lines while the test runs the
 * loop. Scripts block on promises or on client answers, which lets a test act in the middle of a
 * turn. The last fixture leaves out agent and thread and feeds PromptTurnTask a channel that is
 * already filled.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <base/clock.h>
#include <base/files.h>
#include <base/log.h>
#include <base/run_loop.h>

#include "kavrik_coding/acp_agent.h"
#include "kavrik_coding/stdio_transport.h"
#include "support/acp_schema.h"
#include "support/temp_folder.h"
#include "support/written_lines.h"

namespace kavrik::coding {
namespace {

namespace fs = std::filesystem;
using base::Json;
using kavrik::testing::TempFolder;
using testing::WrittenLines;

using TurnOutcome = tl::expected<std::vector<Message>, KernelError>;
// A scripted turn: what the turn loop would do with the session's agent.
using TurnScript = std::function<TurnOutcome(SessionTurnSpec& spec, std::vector<Message>)>;

// Sends an event the way a turn would, through the sink in its spec. Scripts call it from the turn
// thread.
void emit(SessionTurnSpec& spec, TurnEvent::Variant event) {
  emit_event(spec.events, std::move(event));
}

// The carries the turns' agents were given, and the tool the next turn's
// agent switches on, as enable_tools would.
struct CarryScript {
  // One entry per put_carry call, in order, with the tools that were enabled in that carry.
  std::vector<std::vector<std::string>> put;
  // Used up by the next take_carry, so one setting affects one turn only.
  std::optional<std::string> enable;
};

// Stands in for a session's agent: running a turn means calling the script with the spec, which
// gives it the event sink, the asker, the file access and the stop flag. What it was given is
// recorded in the shared CarryScript, which outlives the single runtime.
class PromptScriptRuntime final : public SessionRuntime {
 public:
  PromptScriptRuntime(SessionTurnSpec spec, TurnScript script, std::shared_ptr<CarryScript> carry)
      : spec_(std::move(spec)), script_(std::move(script)), carry_script_(std::move(carry)) {}
  std::vector<Message> initial_messages(const std::string& prompt) override {
    return {Message::system("sys"), Message::user(prompt)};
  }
  TurnOutcome run_turn(std::vector<Message> messages) override {
    return script_(spec_, std::move(messages));
  }
  SessionCarry take_carry() override {
    // The exchange clears the wish while reading it, so a later turn does not switch the tool on a
    // second time.
    if (carry_script_->enable) {
      carry_.enabled_tools.push_back(*std::exchange(carry_script_->enable, {}));
    }
    return std::move(carry_);
  }
  void put_carry(SessionCarry carry) override {
    // Recorded before the move below, which may leave the carry's list empty.
    carry_script_->put.push_back(carry.enabled_tools);
    carry_ = std::move(carry);
  }

 private:
  SessionTurnSpec spec_;
  TurnScript script_;
  std::shared_ptr<CarryScript> carry_script_;
  SessionCarry carry_;
};

// Opens a scripted runtime for each turn. Tests change `script`, `decider` and `vision` between
// prompts; the script is copied into the runtime when it is opened, so a change does not reach a
// turn that already has its runtime.
class PromptScriptHarness final : public CodingHarness {
 public:
  // The base class is built before this class's own members exist, so the options have to come
  // from a static function.
  PromptScriptHarness() : CodingHarness(options()) {}
  // The session log is on.
  static SessionAgentOptions options() {
    SessionAgentOptions made;
    made.env = AgentEnvSource{fixed_env({{"AGENT_SESSION_LOG", "1"}}), {}};
    return made;
  }
  tl::expected<std::unique_ptr<SessionRuntime>, KernelError> open_session_agent(
      SessionTurnSpec spec) const override {
    return std::make_unique<PromptScriptRuntime>(std::move(spec), script, carry);
  }
  std::optional<std::string> describe_decider() const override { return decider; }
  Json engine_meta(bool offline) const override {
    return Json{{"kavrik", {{"engine", {{"label", "fixed"}}}, {"offline", offline}}}};
  }
  VisionSupport model_supports_vision(const std::string&) const override { return vision; }

  TurnScript script;
  // Shared with each runtime opened here, which is how a test sees the carries of several turns
  // together.
  const std::shared_ptr<CarryScript> carry = std::make_shared<CarryScript>();
  std::optional<std::string> decider;
  // With `unknown`, a test gets no say about images; the vision test sets `no` itself.
  VisionSupport vision = VisionSupport::unknown;
};

// A turn that answers with the conversation and one more assistant line.
TurnOutcome finished(std::vector<Message> messages) {
  messages.push_back(Message::assistant("done"));
  return messages;
}

// The test thread plays the client and also runs the loop, while the turn is on a thread of its
// own. Nothing a turn sends shows up in written_ until the test runs the loop, so waiting goes
// through run_until and its callers.
class AcpPromptTest : public ::testing::Test {
 protected:
  AcpPromptTest() {
    AcpAgentOptions options;
    options.harness = harness_;
    options.sessions_dir = sessions();
    options.model = "m:1b";
    options.clock = clock_;
    options.session_logs = &session_logs_;
    agent_ = std::make_unique<AcpAgent>(std::move(options));
    // The poster goes with the function: a turn thread that ends after the
    // test still finds it, detached.
    agent_->serve_on(connection_, [poster = poster_](std::function<void()> task) {
      poster->post(std::move(task));
    });
    fs::create_directories(sessions());
  }
  // The body runs before any member is destroyed, so the poster lets go while loop_ still exists.
  // The poster itself can live on in a copy of the function held by a turn thread.
  ~AcpPromptTest() override {
    // Every turn has answered; nothing may reach the loop any more.
    poster_->detach();
  }

  fs::path sessions() const { return root_.path() / "sessions"; }
  // Depends on id_, so it names the right file only after new_session().
  fs::path asking() const { return sessions() / (id_ + ".asking.json"); }

  void send(const Json& message) { connection_.receive_line(base::dumpCompact(message)); }
  void request(int id, const std::string& method, const Json& params) {
    send(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
  }
  // Uses id 90, away from the ids the tests wait for. It can be sent more than once because nobody
  // looks for its answer.
  void initialize(const Json& capabilities) {
    request(90, "initialize", Json{{"protocolVersion", 1}, {"clientCapabilities", capabilities}});
    collect();
  }
  // Calls the handler directly, so no answer line is added to lines_. The new id becomes the one
  // that prompt(), asking() and running() work on.
  std::string new_session() {
    const RpcOutcome made =
        agent_->handle_session_new(Json{{"cwd", "/work/proj"}, {"mcpServers", Json::array()}});
    id_ = (*made)["sessionId"].get<std::string>();
    return id_;
  }
  // Refusals are written before this returns, so a test can read them straight away; the answer of
  // a turn that did start needs the loop.
  void prompt(int id, const Json& blocks) {
    request(id, "session/prompt", Json{{"sessionId", id_}, {"prompt", blocks}});
  }
  void prompt_text(int id, const std::string& text) {
    prompt(id, Json::array({{{"type", "text"}, {"text", text}}}));
  }

  // Lines written so far, parsed and kept.
  const std::vector<Json>& collect() {
    for (Json& line : written_.take_json()) lines_.push_back(std::move(line));
    return lines_;
  }
  const Json* answer_to(int id) {
    for (const Json& line : collect()) {
      // Requests made by the agent carry ids too, so a line with a `method` is not an answer even
      // if its number fits.
      if (line.contains("id") && line["id"] == id && !line.contains("method")) return &line;
    }
    return nullptr;
  }
  // Finds the first match among the kept lines. A test that waits for the same method twice has to
  // clear lines_ in between, or it gets the old request again.
  const Json* request_of(const std::string& method) {
    for (const Json& line : collect()) {
      if (line.value("method", "") == method && line.contains("id")) return &line;
    }
    return nullptr;
  }
  // Runs the loop until `done` holds.
  void run_until(const std::function<bool()>& done) { run_loop_until(loop_, *wake_, done); }
  // Returns a copy, which stays good when more lines are collected.
  Json await_answer(int id) {
    run_until([&] { return answer_to(id) != nullptr; });
    return *answer_to(id);
  }
  const Json& await_request(const std::string& method) {
    run_until([&] { return request_of(method) != nullptr; });
    return *request_of(method);
  }
  // The session/update records sent so far, in order.
  std::vector<Json> updates() {
    std::vector<Json> found;
    for (const Json& line : collect()) {
      if (line.value("method", "") == "session/update") found.push_back(line["params"]["update"]);
    }
    return found;
  }
  std::vector<std::string> update_kinds() {
    std::vector<std::string> kinds;
    for (const Json& update : updates()) kinds.push_back(update["sessionUpdate"]);
    return kinds;
  }
  // Sends back the id of the request, since that is how JSON-RPC ties an answer to its question.
  void answer(const Json& request, const Json& result) {
    send(Json{{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", result}});
  }
  bool running() {
    return agent_->sessions().with_sessions([&](auto& all) { return all.at(id_).running; });
  }

  TempFolder root_;
  // The quarter of a second is there for the `asked_at` of a stored question, which is expected
  // with its milliseconds.
  std::shared_ptr<base::ManualClock> clock_ =
      std::make_shared<base::ManualClock>(*base::parseIsoUtc("2026-03-14T09:30:05.250Z"));
  SessionLogRegistry session_logs_{*clock_};
  std::shared_ptr<PromptScriptHarness> harness_ = std::make_shared<PromptScriptHarness>();
  // The loop runs on real time, while the agent's own clock_ stays frozen so that ids and time
  // stamps can be foretold.
  base::SystemClock loop_clock_;
  base::RunLoop loop_{loop_clock_};
  std::shared_ptr<LoopWake> wake_ = *LoopWake::attach(loop_);
  std::shared_ptr<LoopPoster> poster_ = std::make_shared<LoopPoster>(loop_);
  WrittenLines written_;
  JsonRpcConnection connection_{written_.writer()};
  // Declared after the connection and the session logs it was given pointers or references to, so
  // it is destroyed before them.
  std::unique_ptr<AcpAgent> agent_;
  std::vector<Json> lines_;
  std::string id_;
  base::LogCapture log_;
};

TEST_F(AcpPromptTest, ATurnIsRelayedInOrderAndAnsweredEndTurn) {
  // Seven events make six updates: the `finish` call gets no card of its own, and its summary goes
  // out as an ordinary message when the task completes, trimmed to "It is main.".
  harness_->script = [](SessionTurnSpec& spec, std::vector<Message> messages) {
    emit(spec, TurnEvent::Thinking{"hm"});
    emit(spec, TurnEvent::Text{"Reading. "});
    emit(spec, TurnEvent::ToolCallStarted{{{"read_file", Json{{"path", "src/main.rs"}}}, {}}});
    emit(spec, TurnEvent::ToolCallDone{"read_file", "fn main() {}", Json{{"path", "src/main.rs"}}});
    emit(spec, TurnEvent::Context{{std::nullopt, "m:1b", "turn"}, 1200, 8192});
    emit(spec, TurnEvent::ToolCallStarted{{{"finish", Json{{"summary", "It is main."}}}, {}}});
    emit(spec, TurnEvent::TaskComplete{"  It is main.  "});
    return finished(std::move(messages));
  };
  new_session();
  prompt_text(1, "what is in main?");
  const Json answer = await_answer(1);
  EXPECT_EQ(answer["result"], Json({{"stopReason", "end_turn"}}));
  EXPECT_EQ(update_kinds(),
            (std::vector<std::string>{"agent_thought_chunk", "agent_message_chunk", "tool_call",
                                      "tool_call_update", "usage_update", "agent_message_chunk"}));
  const std::vector<Json> sent = updates();
  // The first call of the turn is numbered call_1. `locations` has the path joined to the
  // session's folder, /work/proj plus src/main.rs, while `rawInput` keeps it as the model gave it.
  EXPECT_EQ(
      base::dumpCompact(sent[2]),
      R"({"sessionUpdate":"tool_call","toolCallId":"call_1","title":"read file: src/main.rs","name":"read_file","kind":"read","status":"in_progress","locations":[{"path":"/work/proj/src/main.rs"}],"rawInput":{"path":"src/main.rs"}})");
  EXPECT_EQ(sent[3]["toolCallId"], "call_1");
  EXPECT_EQ(sent[3]["status"], "completed");
  EXPECT_EQ(sent[4]["used"], 1200);
  EXPECT_EQ(sent[4]["size"], 8192);
  EXPECT_EQ(sent[4]["_meta"]["kavrik"]["call"]["engine"], Json({{"label", "fixed"}}));
  EXPECT_EQ(sent[5]["content"]["text"], "It is main.");
  for (const Json& update : sent) {
    EXPECT_TRUE(testing::session_update_problems(update).empty()) << update;
  }
  EXPECT_FALSE(running());
  const auto history =
      agent_->sessions().with_sessions([&](auto& all) { return all.at(id_).history; });
  // The system message, the prompt and the "done" that finished() adds.
  ASSERT_EQ(history.size(), 3U);
  EXPECT_EQ(history[1], Message::user("what is in main?"));
}

TEST_F(AcpPromptTest, ALaterPromptsAgentGetsWhatTheEarlierOnesAgentKept) {
  harness_->script = [](SessionTurnSpec&, std::vector<Message> messages) {
    return finished(std::move(messages));
  };
  harness_->carry->enable = "web_fetch";
  new_session();
  prompt_text(1, "switch the web on");
  EXPECT_EQ(await_answer(1)["result"]["stopReason"], "end_turn");
  prompt_text(2, "now fetch");
  EXPECT_EQ(await_answer(2)["result"]["stopReason"], "end_turn");
  // The first agent is handed an empty carry. When its turn ends, take_carry adds web_fetch, and
  // the agent opened for the second prompt is handed just that.
  EXPECT_EQ(harness_->carry->put, (std::vector<std::vector<std::string>>{{}, {"web_fetch"}}));
}

TEST_F(AcpPromptTest, ASecondPromptWhileOneRunsIsRefusedAndAnUnknownSessionIsNotFound) {
  std::promise<void> release;
  // The script is kept in a std::function, which needs a copyable callable; a shared_future can be
  // copied into it, a plain future cannot.
  std::shared_future<void> released = release.get_future().share();
  harness_->script = [released](SessionTurnSpec& spec, std::vector<Message> messages) {
    emit(spec, TurnEvent::Text{"working"});
    released.wait();
    return finished(std::move(messages));
  };
  new_session();
  prompt_text(1, "first");
  // Seeing the first update proves that the turn is under way, and it stays so until the promise
  // is set.
  run_until([&] { return updates().size() == 1; });
  prompt_text(2, "second");
  EXPECT_EQ(
      base::dumpCompact((*answer_to(2))["error"]),
      R"({"code":-32600,"message":"Invalid request","data":{"message":"a prompt is already running in this session"}})");
  request(3, "session/prompt", Json{{"sessionId", "nope"}, {"prompt", Json::array()}});
  EXPECT_EQ(base::dumpCompact((*answer_to(3))["error"]),
            R"({"code":-32002,"message":"Resource not found","data":{"sessionId":"nope"}})");
  // The turn is blocked on this promise, so waiting for answer 1 before setting it would never
  // end.
  release.set_value();
  EXPECT_EQ(await_answer(1)["result"]["stopReason"], "end_turn");
}

TEST_F(AcpPromptTest, APromptThatIsNoListOfBlocksIsRefusedAndRunsNoTurn) {
  bool ran = false;
  harness_->script = [&ran](SessionTurnSpec&, std::vector<Message> messages) {
    ran = true;
    return finished(std::move(messages));
  };
  new_session();
  // A missing prompt, a string, a single block outside a list and null are all refused alike. The
  // last case also names an unknown session and still gets the complaint about the prompt, so the
  // shape is checked before the session is looked up.
  const std::vector<std::pair<int, Json>> cases = {
      {1, Json{{"sessionId", id_}}},
      {2, Json{{"sessionId", id_}, {"prompt", "hello"}}},
      {3, Json{{"sessionId", id_}, {"prompt", Json{{"type", "text"}, {"text", "hello"}}}}},
      {4, Json{{"sessionId", id_}, {"prompt", nullptr}}},
      {5, Json{{"sessionId", "nope"}, {"prompt", "hello"}}},
  };
  for (const auto& [id, params] : cases) {
    request(id, "session/prompt", params);
    ASSERT_NE(answer_to(id), nullptr) << params;
    EXPECT_EQ(
        base::dumpCompact(*answer_to(id)),
        R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
            R"(,"error":{"code":-32602,"message":"Invalid params","data":{"message":"prompt must be a list of content blocks"}}})")
        << params;
  }
  EXPECT_FALSE(ran);
  EXPECT_FALSE(running());
  EXPECT_TRUE(updates().empty());
  // The refusals must not have left the session marked as running, so a proper prompt is accepted
  // afterwards.
  prompt_text(6, "now a real one");
  EXPECT_EQ(await_answer(6)["result"]["stopReason"], "end_turn");
  EXPECT_TRUE(ran);
}

TEST_F(AcpPromptTest, AFailedTurnAnswersTheLoopErrorAndRestoresTheHistory) {
  harness_->script = [](SessionTurnSpec&, std::vector<Message>) -> TurnOutcome {
    return tl::unexpected(KernelError::config("no model"));
  };
  new_session();
  prompt_text(1, "x");
  EXPECT_EQ(base::dumpCompact(await_answer(1)["error"]),
            R"({"code":-32603,"message":"agent loop: config: no model"})");
  EXPECT_FALSE(running());
  // The session was new, so its history before the prompt was empty. The failed prompt must not
  // stay in it.
  EXPECT_TRUE(
      agent_->sessions().with_sessions([&](auto& all) { return all.at(id_).history.empty(); }));
}

// With both the flag set and the limit reached, the reason is "cancelled"; "max_turn_requests" is
// given only when the flag is not set.
TEST_F(AcpPromptTest, TheStopReasonFollowsTheStopFlagThenTheTurnLimit) {
  struct Case {
    bool cancel;
    bool limit;
    std::string reason;
  };
  for (const Case& c : std::vector<Case>{{false, false, "end_turn"},
                                         {false, true, "max_turn_requests"},
                                         {true, true, "cancelled"}}) {
    harness_->script = [c](SessionTurnSpec& spec, std::vector<Message> messages) {
      if (c.limit) emit(spec, TurnEvent::TurnLimit{});
      if (c.cancel) spec.stop->store(true);
      return finished(std::move(messages));
    };
    // A new session for each case brings its own stop flag, so an earlier cancel cannot carry
    // over.
    new_session();
    prompt_text(10, "x");
    EXPECT_EQ(await_answer(10)["result"]["stopReason"], c.reason);
    // Id 10 is used again in the next round, and answer_to would find the old answer first.
    lines_.clear();
  }
}

// `outcome` is what the client replies, `expected` what the waiting turn gets from it, and `stops`
// whether the prompt then ends as cancelled.
struct ChoiceCase {
  Json outcome;
  PermissionAnswer expected;
  bool stops;
};

TEST_F(AcpPromptTest, APermissionQuestionGoesToTheClientAndNothingAfterItBeforeItsAnswer) {
  // Option ids are matched exactly, so "Allow" is no known option and counts as deny while the
  // turn goes on. A cancelled outcome is also a deny, but it stops the prompt as well.
  const std::vector<ChoiceCase> cases = {
      {{{"outcome", "selected"}, {"optionId", "allow"}}, PermissionAnswer::allow, false},
      {{{"outcome", "selected"}, {"optionId", "allow_all"}}, PermissionAnswer::allow_all, false},
      {{{"outcome", "selected"}, {"optionId", "deny"}}, PermissionAnswer::deny, false},
      {{{"outcome", "selected"}, {"optionId", "Allow"}}, PermissionAnswer::deny, false},
      {{{"outcome", "cancelled"}}, PermissionAnswer::deny, true},
  };
  for (const ChoiceCase& c : cases) {
    PermissionAnswer got = PermissionAnswer::allow;
    harness_->script = [&got](SessionTurnSpec& spec, std::vector<Message> messages) {
      const Json args = {{"path", "/etc/x.c"}, {"old", "a"}, {"new", "b"}};
      // Announces the call that the question belongs to. This is why the request below has the id
      // call_1, a diff made from `old` and `new`, and the file as its location.
      emit(spec, TurnEvent::ToolCallStarted{{{"edit_file", args}, {}}});
      // Blocks the turn thread until the client has answered, so "after" cannot be sent any
      // earlier.
      got = spec.asker->ask_permission(
          PermissionRequest{"/etc/x.c", "edit_file", "access", "/work/proj"});
      emit(spec, TurnEvent::Text{"after"});
      return finished(std::move(messages));
    };
    new_session();
    prompt_text(20, "edit it");
    const Json& asked = await_request("session/request_permission");
    // The question is open and the text behind it is not out yet.
    EXPECT_EQ(update_kinds(), std::vector<std::string>{"tool_call"});
    // While the question is open it also lies on disk, with the call's arguments and the frozen
    // time; once it is answered the file must be gone.
    EXPECT_EQ(base::parseJson(base::readFile(asking()).value()),
              Json::parse(R"({"tool":"edit_file","args":{"path":"/etc/x.c","old":"a","new":"b"},)"
                          R"("asked_at":"2026-03-14T09:30:05.250+00:00"})"));
    const Json& params = asked["params"];
    EXPECT_EQ(params["toolCall"]["toolCallId"], "call_1");
    EXPECT_EQ(params["toolCall"]["title"], "access: /etc/x.c");
    EXPECT_EQ(params["toolCall"]["content"][0]["type"], "diff");
    EXPECT_EQ(params["toolCall"]["locations"], Json::parse(R"([{"path":"/etc/x.c"}])"));
    EXPECT_EQ(params["options"][1]["name"], "Allow edit_file for the rest of this turn");
    EXPECT_EQ(testing::AcpSchema::pinned().problems(params, "RequestPermissionRequest"),
              std::vector<std::string>{});
    answer(asked, Json{{"outcome", c.outcome}});
    const Json done = await_answer(20);
    EXPECT_EQ(got, c.expected) << c.outcome;
    EXPECT_EQ(done["result"]["stopReason"], c.stops ? "cancelled" : "end_turn") << c.outcome;
    // Holds for the cancelled case too: what the turn emits after the cancel is still relayed.
    EXPECT_EQ(update_kinds().back(), "agent_message_chunk");
    EXPECT_FALSE(fs::exists(asking()));
    lines_.clear();
  }
}

TEST_F(AcpPromptTest, AQuestionWithoutAPendingCallAndAfterACancelIsDeniedUnasked) {
  PermissionAnswer got = PermissionAnswer::allow;
  harness_->script = [&got](SessionTurnSpec& spec, std::vector<Message> messages) {
    // No ToolCallStarted came before, so there is no call to attach the question to. It gets an id
    // of its own, permission_1, has no content or locations, and its raw input is built from the
    // request's four fields.
    got = spec.asker->ask_permission(PermissionRequest{"/x", "run_bash", "access", "/w"});
    return finished(std::move(messages));
  };
  new_session();
  prompt_text(1, "go");
  const Json& asked = await_request("session/request_permission");
  const Json& call = asked["params"]["toolCall"];
  EXPECT_EQ(call["toolCallId"], "permission_1");
  EXPECT_FALSE(call.contains("content"));
  EXPECT_FALSE(call.contains("locations"));
  EXPECT_EQ(
      call["rawInput"],
      Json({{"tool", "run_bash"}, {"action", "access"}, {"target", "/x"}, {"workdir", "/w"}}));
  EXPECT_EQ(base::parseJson(base::readFile(asking()).value())["args"], Json(nullptr));
  answer(asked, Json{{"outcome", {{"outcome", "selected"}, {"optionId", "allow"}}}});
  (void)await_answer(1);
  EXPECT_EQ(got, PermissionAnswer::allow);

  // A cancel that comes in while the turn runs: the client is not asked.
  lines_.clear();
  std::promise<void> cancelled;
  std::shared_future<void> cancel_seen = cancelled.get_future().share();
  harness_->script = [&got, cancel_seen](SessionTurnSpec& spec, std::vector<Message> messages) {
    // Keeps the turn from asking until the cancel has been handled. The cancel is taken in on the
    // test thread inside send(), so the stop flag is set before the promise is.
    cancel_seen.wait();
    got = spec.asker->ask_permission(PermissionRequest{"/x", "run_bash", "access", "/w"});
    return finished(std::move(messages));
  };
  prompt_text(2, "again");
  send(Json{{"jsonrpc", "2.0"}, {"method", "session/cancel"}, {"params", {{"sessionId", id_}}}});
  cancelled.set_value();
  EXPECT_EQ(await_answer(2)["result"]["stopReason"], "cancelled");
  EXPECT_EQ(got, PermissionAnswer::deny);
  // The deny came from the stop flag alone; no request was written.
  EXPECT_EQ(request_of("session/request_permission"), nullptr);
  EXPECT_FALSE(fs::exists(asking()));
}

TEST_F(AcpPromptTest, FilesGoThroughTheClientOnlyWhenItAnnouncedTheCapability) {
  harness_->script = [](SessionTurnSpec& spec, std::vector<Message> messages) {
    // Null when files do not go through the client. Here writing was announced and reading was
    // not, and that is enough for the turn to be given an access object.
    if (spec.file_access) {
      EXPECT_TRUE(spec.file_access->write_text("/work/proj/a.txt", "hello"));
    }
    return finished(std::move(messages));
  };
  initialize(Json{{"fs", {{"readTextFile", false}, {"writeTextFile", true}}}});
  new_session();
  prompt_text(1, "write");
  const Json& wrote = await_request("fs/write_text_file");
  EXPECT_EQ(wrote["params"],
            Json({{"sessionId", id_}, {"path", "/work/proj/a.txt"}, {"content", "hello"}}));
  // A null result is a successful write, so write_text returns true in the turn.
  answer(wrote, nullptr);
  EXPECT_EQ(await_answer(1)["result"]["stopReason"], "end_turn");

  lines_.clear();
  // Starts as true, so the check at the end passes only if the second turn really ran and found no
  // file access.
  bool bridged = true;
  harness_->script = [&bridged](SessionTurnSpec& spec, std::vector<Message> messages) {
    bridged = spec.file_access != nullptr;
    return finished(std::move(messages));
  };
  // The session stays the same; only the capabilities change. The next prompt has to go by the
  // newest initialize.
  initialize(Json::object());
  prompt_text(2, "again");
  (void)await_answer(2);
  EXPECT_FALSE(bridged);
}

TEST_F(AcpPromptTest, NoticesGoOnlyToAClientThatTakesThem) {
  // The notice's title is the part before the first full stop, "Decision model d:1b: on".
  harness_->decider = "Decision model d:1b: on. It loads a second model";
  harness_->script = [](SessionTurnSpec& spec, std::vector<Message> messages) {
    emit(spec, TurnEvent::Compacted{40, 12, 2});
    return finished(std::move(messages));
  };
  initialize(Json{{"session", {{"notices", Json::object()}}}});
  new_session();
  prompt_text(1, "a");
  (void)await_answer(1);
  prompt_text(2, "b");
  (void)await_answer(2);
  // Two prompts give three notices: the decision model is announced with the first prompt only,
  // and each turn reports its compaction. Compacted{40, 12, 2} reads as level 2, from 40 to 12
  // messages.
  EXPECT_EQ(update_kinds(), (std::vector<std::string>{"notice", "notice", "notice"}));
  EXPECT_EQ(updates()[0]["title"], "Decision model d:1b: on");
  EXPECT_EQ(updates()[1]["description"], "level 2: 40 \u2192 12 messages");

  lines_.clear();
  initialize(Json::object());
  new_session();
  prompt_text(3, "c");
  (void)await_answer(3);
  // Without the `notices` capability nothing goes to the client, and the texts are looked up in
  // the program's log.
  EXPECT_TRUE(update_kinds().empty());
  EXPECT_TRUE(log_.contains("kavrik_coding", "[notice] Context compacted: level 2"));
  EXPECT_TRUE(log_.contains("kavrik_coding", "[notice] Decision model d:1b: on"));
}

TEST_F(AcpPromptTest, ImagesForAModelWithoutVisionAreNotedWithOneNotice) {
  harness_->vision = VisionSupport::no;
  std::string seen;
  harness_->script = [&seen](SessionTurnSpec&, std::vector<Message> messages) {
    seen = messages.back().content;
    return finished(std::move(messages));
  };
  initialize(Json{{"session", {{"notices", Json::object()}}}});
  new_session();
  prompt(1, Json::array({{{"type", "text"}, {"text", "look"}},
                         {{"type", "image"}, {"mimeType", "image/png"}, {"data", "AAAA"}}}));
  (void)await_answer(1);
  // The image is replaced by a note behind the text, so the model learns that there was one. Four
  // base64 characters are 3 bytes, and the size is rounded up to 1 KB.
  EXPECT_EQ(seen, "look\n\n[image 1 not sent: image/png, 1 KB; this model does not take images]");
  ASSERT_EQ(update_kinds(), std::vector<std::string>{"notice"});
  EXPECT_EQ(updates()[0]["title"], "m:1b does not take images");
}

TEST_F(AcpPromptTest, TheSessionLogOpensWithThePromptAndItsImages) {
  harness_->script = [](SessionTurnSpec& spec, std::vector<Message> messages) {
    emit(spec, TurnEvent::Line{"[trace] a line"});
    return finished(std::move(messages));
  };
  new_session();
  std::string text;
  // Each line is 6 bytes long, the newline included, so the text has 180 bytes and is longer than
  // what the log's opening keeps.
  for (int i = 0; i < 30; ++i) text += "line" + std::to_string(i % 10) + "\n";
  prompt(1, Json::array({{{"type", "text"}, {"text", text}},
                         {{"type", "image"}, {"mimeType", "image/png"}, {"data", ""}}}));
  (void)await_answer(1);
  const std::string log = base::readFile(sessions() / (id_ + ".log")).value();
  // The opening is the first 120 bytes, here 20 whole lines, with newlines turned into spaces so
  // that it stays on one log line. The space at its end is kept.
  std::string opening = text.substr(0, 120);
  std::replace(opening.begin(), opening.end(), '\n', ' ');
  EXPECT_NE(log.find(" [turn] " + opening + "\n"), std::string::npos) << log;
  // An image with empty data is noted as 0 KB with its own reason, next to the prompt it came
  // with.
  EXPECT_NE(log.find(" [prompt] image 1: image/png 0 KB not sent (no data)\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find(" [trace] a line\n"), std::string::npos) << log;
}

TEST_F(AcpPromptTest, AClientThatGoesAwayMidTurnIsDeniedAndTheSessionIsSaved) {
  PermissionAnswer got = PermissionAnswer::allow;
  harness_->script = [&got](SessionTurnSpec& spec, std::vector<Message> messages) {
    got = spec.asker->ask_permission(PermissionRequest{"/x", "run_bash", "access", "/w"});
    emit(spec, TurnEvent::Text{"lost"});
    return finished(std::move(messages));
  };
  new_session();
  prompt_text(1, "go");
  (void)await_request("session/request_permission");
  // The question is still open at this point and will not be answered any more. Closing and
  // stopping must release the turn, which gets a deny; `got` starts as allow, so a question that
  // was never settled would show.
  connection_.close();
  agent_->sessions().stop_running_turns();
  // No answer can be awaited on a closed connection, so the end is seen in the session's state.
  // Its history must have the finished turn's three messages.
  run_until([&] { return !agent_->sessions().has_running_turns(); });
  EXPECT_EQ(got, PermissionAnswer::deny);
  EXPECT_FALSE(fs::exists(asking()));
  EXPECT_EQ(agent_->sessions().with_sessions([&](auto& all) { return all.at(id_).history.size(); }),
            3U);
}

// Starts a prompt task on a channel that already holds `queued` (its
// sender gone), answering request 5; hands back "kept" or "restored".
class PromptTurnTaskTest : public ::testing::Test {
 protected:
  // Goes through a real request because that is how a Responder is obtained. The handler refers to
  // `queued`, which belongs to this call, so the request has to come in before run() returns.
  void run(std::vector<TurnMessage> queued) {
    connection_.on_request("session/prompt", [&](const Json&, Responder& responder) {
      auto [sender, receiver] = TurnChannel::open();
      for (TurnMessage& message : queued) ASSERT_TRUE(sender.send(std::move(message)));
      // With the sender gone the task finds the queued messages and then the end of the channel.
      // No more can arrive, so the wake below has nothing to do.
      sender.reset();
      PromptTurnSetup setup;
      // The quote has to be escaped in the session id as well, not only in the text pieces.
      setup.state.session_id = "s\"1";
      setup.connection = &connection_;
      setup.clock = std::make_shared<base::ManualClock>();
      setup.stop = std::make_shared<std::atomic<bool>>(false);
      setup.hand_back = [&](std::optional<std::vector<Message>> history) {
        handed_ = history ? "kept" : "restored";
      };
      auto wake = std::make_shared<PromptTurnTask::Wake>([](std::function<void()>) {});
      PromptTurnTask::start(std::move(setup), std::move(receiver), wake, std::move(responder));
    });
    connection_.receive_line(R"({"jsonrpc":"2.0","id":5,"method":"session/prompt","params":{}})");
  }

  WrittenLines written_;
  JsonRpcConnection connection_{written_.writer()};
  // Stays empty until the session is handed back, so a missing hand-back fails the comparison.
  std::optional<std::string> handed_;
};

// The channel ends without a TurnDone. The prompt must still be answered, with an error, and the
// session must be handed back without a new history.
TEST_F(PromptTurnTaskTest, AThreadThatEndsWithoutAResultFailsThePrompt) {
  run({});
  EXPECT_EQ(handed_, "restored");
  EXPECT_EQ(
      written_.take(),
      std::vector<std::string>{
          R"({"jsonrpc":"2.0","id":5,"error":{"code":-32603,"message":"agent loop: config: turn thread ended without a result"}})"});
}

// Text pieces are written by hand, not through a JSON tree: each line is
// what the tree would give, for any text, and pieces queued together go out
// in one write that ends before the next other update.
TEST_F(PromptTurnTaskTest, QueuedTextPiecesGoOutTogetherAsTheirJsonWouldBeWritten) {
  // Covers quotes, a backslash, control characters, characters of two to four bytes, and bytes
  // that are not valid UTF-8. The text with a NUL is given its length because a plain C string
  // would end there; 14 also takes in the literal's closing NUL.
  const std::vector<std::pair<std::string, std::string>> pieces = {
      {"agent_thought_chunk", "hm"},
      {"agent_message_chunk", "say \"hi\" \\ now\n\ttab"},
      {"agent_message_chunk", std::string("nul \0 and \x01 \x1f", 14)},
      {"agent_message_chunk", "caf\u00e9 \u2192 \U0001F600"},
      {"agent_message_chunk", "bad \xff\xc3( end"},
  };
  std::vector<TurnMessage> queued;
  for (const auto& [kind, text] : pieces) {
    if (kind == "agent_thought_chunk") {
      queued.emplace_back(TurnEvent{TurnEvent::Thinking{text}});
    } else {
      queued.emplace_back(TurnEvent{TurnEvent::Text{text}});
    }
  }
  queued.emplace_back(TurnEvent{TurnEvent::ToolCallStarted{{{"run_bash", Json::object()}, {}}}});
  queued.emplace_back(TurnEvent{TurnEvent::Text{"after"}});
  // An empty history is still a history, so the session is "kept"; only a missing one means
  // "restored".
  queued.emplace_back(TurnDone{std::vector<Message>{}});
  run(std::move(queued));

  EXPECT_EQ(handed_, "kept");
  // The pieces, the tool card, the last piece, the answer.
  EXPECT_EQ(written_.writes(), 4);
  const std::vector<std::string> lines = written_.take();
  ASSERT_EQ(lines.size(), pieces.size() + 3);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Json update = {{"sessionUpdate", pieces[i].first},
                         {"content", {{"type", "text"}, {"text", pieces[i].second}}}};
    const Json message = {{"jsonrpc", "2.0"},
                          {"method", "session/update"},
                          {"params", {{"sessionId", "s\"1"}, {"update", update}}}};
    // Compared byte for byte with the dump of the JSON tree, so key order, escapes and the
    // treatment of broken bytes must all agree.
    EXPECT_EQ(lines[i], base::dumpCompact(message)) << i;
  }
  EXPECT_EQ(base::parseJson(lines[pieces.size()])["params"]["update"]["sessionUpdate"],
            "tool_call");
  EXPECT_EQ(base::parseJson(lines[pieces.size() + 1])["params"]["update"]["content"]["text"],
            "after");
  EXPECT_EQ(lines.back(), R"({"jsonrpc":"2.0","id":5,"result":{"stopReason":"end_turn"}})");
}

}  // namespace
}  // namespace kavrik::coding
