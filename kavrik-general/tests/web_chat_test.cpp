// Web chat turns through the real server with a scripted task runner: one
// turn at a time, the start and exit events, the session names and resume
// rules, permission questions answered, withdrawn or timed out, stop, and a
// turn thread that cannot start. Waits are for events on the stream.
#include "kavrik_general/api/web_chat.h"

#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <base/clock.h>
#include <gtest/gtest.h>

#include "support/test_server.h"

namespace kavrik::general {
namespace {

using testing::data_lines;
using testing::SseReader;
using testing::TestServer;

// What one call of the runner received.
struct RunnerCall {
  // Holds what is left after the server has settled the details: the model is the resolved name,
  // such as m:1b for "fast", and the session has its final name.
  GeneralTaskRequest request;
  CancelFlag stop;
};

// A runner that records its calls and plays `script` on the turn thread.
class ScriptedRunner final : public GeneralRunner {
 public:
  using Script = std::function<void(CancelFlag stop, WebEventHub& hub, PermissionAsker& asker)>;
  // Read on the turn thread without a lock, so it may be changed just while no turn runs: before a
  // chat is posted or after its exit event. Left empty, the turn ends at once.
  Script script;

  void run_general_task(GeneralTaskRequest request, CancelFlag stop,
                        std::shared_ptr<WebEventHub> hub,
                        std::shared_ptr<PermissionAsker> asker) override {
    {
      // The lock ends with this block. Held during the script, it would block calls() for as long
      // as a script waits at a gate.
      const std::lock_guard lock(mutex_);
      calls_.push_back(RunnerCall{request, stop});
    }
    if (script) script(stop, *hub, *asker);
  }

  // Returns a copy made under the lock, so a test can look through it while a later turn adds to
  // the original.
  std::vector<RunnerCall> calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<RunnerCall> calls_;
};

// A gate the script waits at until the test opens it.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers both orders: a script that arrives after open() passes straight
    // through, and a spurious wake-up goes back to waiting. Once open, the gate stays open.
    changed_.wait(lock, [this] { return open_; });
  }
  void open() {
    {
      // Set under the lock, so the change cannot fall between the waiter's check and its sleep,
      // where the wake-up would be lost.
      const std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

class WebChat : public ::testing::Test {
 protected:
  WebChat() {
    // The server is already listening at this point, but no request has been sent, so the runner
    // and the clock can still be exchanged.
    server.state().runner = runner;
    // 2026-03-15 14:25:07 UTC; the tests run with TZ=UTC.
    server.state().clock =
        std::make_shared<base::ManualClock>(base::WallTime(std::chrono::seconds(1773584707)));
  }

  HttpResponse chat(std::string body) { return server.post_json("/api/chat", std::move(body)); }
  // The runner's calls once `count` turns have ended.
  std::vector<RunnerCall> after_exits(SseReader& reader, std::size_t count) {
    // The search starts at the beginning of the stream, so `count` means the turns since the
    // reader was opened, not since the last call. Each round steps one character past the exit it
    // found: with a count of 2 the first round passes the old exit and the second waits for the
    // new one.
    std::size_t from = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t at = reader.text().find("\"type\":\"exit\"", from);
      if (at == std::string::npos) {
        EXPECT_TRUE(reader.wait_for("\"type\":\"exit\"", from)) << reader.text();
      }
      from = reader.text().find("\"type\":\"exit\"", from) + 1;
    }
    // Complete for those turns, because a turn's exit event comes after the runner has returned.
    return runner->calls();
  }

  TestServer server;
  // Shared with the server's state, so a test can change the script and read the calls of the
  // runner the server is using.
  std::shared_ptr<ScriptedRunner> runner = std::make_shared<ScriptedRunner>();
};

TEST_F(WebChat, ChatPublishesStartNoteTurnEventsAndExit) {
  {
    // The block closes the file, and so writes it out, before the chat is posted.
    std::ofstream config(server.home / "config.json");
    config << R"({"models":{"fast":"m:1b"},"decider":{"mode":"shadow","model":"d1:latest"}})";
  }
  runner->script = [](CancelFlag, WebEventHub& hub, PermissionAsker&) {
    emit_note(hub, "working");
  };
  SseReader reader(server);
  // A stream gets the events published from its opening on, so a chat posted earlier could lose
  // its start note.
  server.state().streams.wait_until_open(1);
  const auto reply = chat(R"({"prompt":"make a file","model":"fast"})");
  EXPECT_EQ(reply.head.status, 200);
  EXPECT_EQ(reply.body, "{}");
  ASSERT_TRUE(reader.wait_for("\"type\":\"exit\"")) << reader.text();
  const std::vector<std::string> lines = data_lines(reader.text());
  // ASSERT guards the indexing below. The four lines are the start note, the decider note, the
  // script's own note and the exit.
  ASSERT_EQ(lines.size(), 4u) << reader.text();
  EXPECT_EQ(lines[0], R"({"id":1,"type":"note","data":"====== start · m:1b ======"})");
  // Just the beginning is compared; the rest of this note is left open here.
  EXPECT_TRUE(lines[1].starts_with(R"({"id":2,"type":"note","data":"Decision model d1:latest: )"))
      << lines[1];
  EXPECT_EQ(lines[2], R"({"id":3,"type":"note","data":"working"})");
  EXPECT_EQ(lines[3], R"({"id":4,"type":"exit","data":0})");

  const auto calls = runner->calls();
  ASSERT_EQ(calls.size(), 1u);
  const GeneralTaskRequest& request = calls[0].request;
  EXPECT_EQ(request.task, "make a file");
  EXPECT_EQ(request.model, "m:1b");
  // Made from the clock as month and day, then hour, minute and second: 03-15 14:25:07 gives
  // chat_0315_142507.
  EXPECT_EQ(request.session, "chat_0315_142507");
  EXPECT_FALSE(request.resume);
  EXPECT_EQ(request.workdir, server.home / "work");
  EXPECT_EQ(request.home, server.home.path());
  // No preferences file exists, so the default has to be passed on to the runner; the fallback of
  // 0 makes a missing setting fail.
  EXPECT_EQ(request.prefs.value("num_predict", 0), 2048);
  EXPECT_EQ(server.state().session(), "chat_0315_142507");
}

// A continued session has no decider note; an unknown model name stays.
TEST_F(WebChat, ContinuedSessionHasNoDeciderNote) {
  {
    std::ofstream config(server.home / "config.json");
    config << R"({"decider":{"mode":"shadow","model":"d1:latest"}})";
  }
  SseReader reader(server);
  server.state().streams.wait_until_open(1);
  ASSERT_EQ(chat(R"({"model":"other"})").head.status, 200);
  after_exits(reader, 1);
  // Marks the end of the first turn's text, so that the lines looked at below are those of the
  // second turn.
  const std::size_t mark = reader.text().size();
  ASSERT_EQ(chat(R"({"model":"other"})").head.status, 200);
  after_exits(reader, 2);
  const std::vector<std::string> second = data_lines(reader.text().substr(mark));
  // Event ids run on across turns: the first turn used 1 to 3 for start, decider note and exit, so
  // the second has 4 and 5 and nothing in between.
  ASSERT_EQ(second.size(), 2u) << reader.text();
  EXPECT_EQ(second[0], R"({"id":4,"type":"note","data":"====== start · other ======"})");
  EXPECT_EQ(second[1], R"({"id":5,"type":"exit","data":0})");
}

TEST_F(WebChat, ResumeRules) {
  SseReader reader(server);
  server.state().streams.wait_until_open(1);
  // The cases run in order on one server and build on each other. The first asks to resume, but no
  // session exists yet, so it starts one. After that just a literal false turns resuming off:
  // "no", null, 0, a missing member and a body that is no object all leave it on. Even with false
  // the session name stays the same; it takes a new chat to get another.
  struct Case {
    std::string body;
    bool newchat_first;
    std::string session;
    bool resume;
  };
  // The clock stands still, so each new chat needs a suffix of its own.
  const std::vector<Case> cases = {
      {R"({"resume":true})", false, "chat_0315_142507", false},
      {"null", false, "chat_0315_142507", true},
      {R"({"resume":false})", false, "chat_0315_142507", false},
      {R"({"resume":"no"})", false, "chat_0315_142507", true},
      {R"({"resume":null})", false, "chat_0315_142507", true},
      {R"([1,2])", false, "chat_0315_142507", true},
      {R"({"resume":true})", true, "chat_0315_142507_2", false},
      {R"({"resume":0})", false, "chat_0315_142507_2", true},
  };
  // Counts over all cases, because the reader keeps the whole stream and the runner keeps all its
  // calls.
  std::size_t turn = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    if (c.newchat_first) {
      // Drops the current session. The next chat therefore takes a new name and has nothing to
      // resume, even though its body asks for it.
      EXPECT_EQ(server.post_json("/api/newchat", "{}").body, "{}");
    }
    const auto reply = chat(c.body);
    ASSERT_EQ(reply.head.status, 200) << reply.body;
    const auto calls = after_exits(reader, ++turn);
    ASSERT_EQ(calls.size(), turn);
    EXPECT_EQ(calls.back().request.session, c.session);
    EXPECT_EQ(calls.back().request.resume, c.resume);
    // None of the bodies has a prompt, and that is accepted as an empty task.
    EXPECT_EQ(calls.back().request.task, "");
  }
}

// A new chat never takes a name whose session files exist already.
TEST_F(WebChat, NewChatSkipsNamesWithSessionFiles) {
  std::filesystem::create_directories(server.home / "sessions");
  // One name is taken by a .json file and the next by a .log file, so either kind alone must be
  // enough to skip a name. The suffix then goes on to _3.
  std::ofstream(server.home / "sessions/chat_0315_142507.json") << "[]";
  std::ofstream(server.home / "sessions/chat_0315_142507_2.log") << "";
  SseReader reader(server);
  server.state().streams.wait_until_open(1);
  ASSERT_EQ(chat("{}").head.status, 200);
  const auto calls = after_exits(reader, 1);
  EXPECT_EQ(calls.at(0).request.session, "chat_0315_142507_3");
}

TEST_F(WebChat, BusyWhileATurnRunsAndFreeOnceExitArrives) {
  Gate gate;
  // The gate keeps the turn running for as long as the test needs; it is captured by reference and
  // so has to outlive the turn.
  runner->script = [&gate](CancelFlag, WebEventHub&, PermissionAsker&) { gate.wait(); };
  SseReader reader(server);
  server.state().streams.wait_until_open(1);
  ASSERT_EQ(chat(R"({"prompt":"one"})").head.status, 200);
  // Sent right after the first reply without waiting, so the server must have marked itself busy
  // before it answered 200.
  const auto busy = chat(R"({"prompt":"two"})");
  EXPECT_EQ(busy.head.status, 409);
  EXPECT_EQ(busy.body, R"({"error":"busy"})");
  EXPECT_TRUE(is_busy(server.state()));
  gate.open();
  after_exits(reader, 1);
  // "exit" is published after the turn was marked done.
  EXPECT_FALSE(is_busy(server.state()));
  // The turn is over, so the script can be replaced; without one the third chat ends by itself.
  runner->script = nullptr;
  EXPECT_EQ(chat(R"({"prompt":"three"})").head.status, 200);
  const auto calls = after_exits(reader, 2);
  // Two calls for three chats: the refused one must not have reached the runner.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].request.task, "three");
}

TEST_F(WebChat, TwentySimultaneousChatsStartOneTurn) {
  Gate gate;
  runner->script = [&gate](CancelFlag, WebEventHub&, PermissionAsker&) { gate.wait(); };
  SseReader reader(server);
  server.state().streams.wait_until_open(1);
  std::vector<std::future<int>> replies;
  for (int i = 0; i < 20; ++i) {
    // The launch policy is needed for real overlap: under the default one the calls may be put off
    // until get() and would then run one after another.
    replies.push_back(
        std::async(std::launch::async, [this] { return int{chat("{}").head.status}; }));
  }
  int accepted = 0;
  int refused = 0;
  for (auto& reply : replies) {
    const int status = reply.get();
    // Accepted and refused are counted separately, so any other status shows up as a sum below 20.
    accepted += status == 200 ? 1 : 0;
    refused += status == 409 ? 1 : 0;
  }
  EXPECT_EQ(accepted, 1);
  EXPECT_EQ(refused, 19);
  // Opened after all replies are in. A turn that ended earlier would free the server, and a late
  // chat could rightly be accepted.
  gate.open();
  EXPECT_EQ(after_exits(reader, 1).size(), 1u);
}

// The answers of the page and what the asker makes of them.
TEST_F(WebChat, AskAnswersBecomeChoices) {
  std::promise<PermissionAnswer> answered;
  std::future<PermissionAnswer> got;
  struct Case {
    // Begins with a comma because it is pasted in after the id member; empty means that the answer
    // is left out.
    std::string answer_member;
    PermissionAnswer expected;
  };
  // An answer has to match exactly: a capital letter, a leading blank, an unknown word, a missing
  // member or a value that is no string all mean deny.
  const std::vector<Case> cases = {
      {R"(,"answer":"allow")", PermissionAnswer::allow},
      {R"(,"answer":"allow_all")", PermissionAnswer::allow_all},
      {R"(,"answer":"yes")", PermissionAnswer::deny},
      {R"(,"answer":"Allow")", PermissionAnswer::deny},
      {R"(,"answer":" allow")", PermissionAnswer::deny},
      {"", PermissionAnswer::deny},
      {R"(,"answer":true)", PermissionAnswer::deny},
  };
  SseReader reader(server);
  server.state().streams.wait_until_open(1);
  std::size_t turn = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer_member);
    // Lives for one round while the script holds a reference to it; the wait for the exit event
    // further down ensures that the turn is done with it.
    std::promise<PermissionAnswer> result;
    runner->script = [&result](CancelFlag, WebEventHub&, PermissionAsker& asker) {
      result.set_value(asker.ask_permission({"/etc/hosts", "write_file", "write", "/w"}));
    };
    ASSERT_EQ(chat("{}").head.status, 200);
    ++turn;
    // The ids count up with each question on this server, and each turn asks one, so turn 3 has
    // ask_3.
    const std::string id = "ask_" + std::to_string(turn);
    // Until the question is on the stream there may be nothing to answer, and the right id would
    // get a 409 too.
    ASSERT_TRUE(reader.wait_for("\"ask_id\":\"" + id + "\"")) << reader.text();
    // A wrong id, an empty one and none at all find nothing.
    for (const std::string& wrong : {std::string(R"({"id":"ask_99","answer":"allow"})"),
                                     std::string(R"({"id":"","answer":"allow"})"),
                                     std::string(R"({"answer":"allow"})"), std::string("[]")}) {
      // These attempts must leave the question open, since the right id is still accepted
      // afterwards.
      const auto refused = server.post_json("/api/ask", wrong);
      EXPECT_EQ(refused.head.status, 409) << wrong;
      EXPECT_EQ(refused.body, R"({"error":"no pending ask"})");
    }
    // For the first case this puts together {"id":"ask_1","answer":"allow"}.
    const auto reply =
        server.post_json("/api/ask", R"({"id":")" + id + "\"" + c.answer_member + "}");
    // An answer that means deny gets 200 as well: the status tells that the question was found,
    // not how it was decided.
    EXPECT_EQ(reply.head.status, 200);
    EXPECT_EQ(result.get_future().get(), c.expected);
    after_exits(reader, turn);
    // Answered once: a second answer finds nothing.
    EXPECT_EQ(
        server.post_json("/api/ask", R"({"id":")" + id + R"(","answer":"allow"})").head.status,
        409);
  }
  // Index 0 is the start note of the first turn, so the question is at 1.
  const std::string first = data_lines(reader.text()).at(1);
  EXPECT_EQ(first, R"({"id":2,"type":"ask","data":{"tool":"write_file","path":"/etc/hosts",)"
                   R"("action":"write","workdir":"/w"},"ask_id":"ask_1"})");
}

TEST_F(WebChat, StopWhileWaitingDeniesAndSetsTheFlag) {
  std::promise<std::pair<PermissionAnswer, bool>> result;
  runner->script = [&result](CancelFlag stop, WebEventHub&, PermissionAsker& asker) {
    // The flag is read directly after the question returns, so stop has to set it before it lets
    // the question go; otherwise the runner could carry on as if merely refused.
    const PermissionAnswer answer = asker.ask_permission({"x", "run_bash", "run a command", "/w"});
    result.set_value({answer, stop->load()});
  };
  SseReader reader(server);
  server.state().streams.wait_until_open(1);
  ASSERT_EQ(chat("{}").head.status, 200);
  // Makes sure that the stop finds the runner waiting in its question and not still on its way
  // there.
  ASSERT_TRUE(reader.wait_for("\"ask_id\":\"ask_1\"")) << reader.text();
  EXPECT_EQ(server.post_json("/api/stop", "{}").body, "{}");
  const auto [answer, stopped] = result.get_future().get();
  EXPECT_EQ(answer, PermissionAnswer::deny);
  EXPECT_TRUE(stopped);
  after_exits(reader, 1);
  // Stopping has withdrawn the question, so a late answer finds nothing.
  EXPECT_EQ(server.post_json("/api/ask", R"({"id":"ask_1","answer":"allow"})").head.status, 409);
  // Stop with nothing running changes nothing.
  EXPECT_EQ(server.post_json("/api/stop", "{}").head.status, 200);
  EXPECT_FALSE(is_busy(server.state()));
}

TEST_F(WebChat, UnansweredQuestionIsDeniedWhenTheWaitEnds) {
  // With a wait of zero the question runs out at once and the test needs no sleep. Set before the
  // chat, so that it applies to this turn's question.
  server.state().ask_wait = std::chrono::milliseconds(0);
  std::promise<PermissionAnswer> result;
  runner->script = [&result](CancelFlag, WebEventHub&, PermissionAsker& asker) {
    result.set_value(asker.ask_permission({"x", "run_bash", "run a command", "/w"}));
  };
  SseReader reader(server);
  server.state().streams.wait_until_open(1);
  ASSERT_EQ(chat("{}").head.status, 200);
  EXPECT_EQ(result.get_future().get(), PermissionAnswer::deny);
  after_exits(reader, 1);
  // An "allow" that comes too late is refused and cannot change the decision already made.
  EXPECT_EQ(server.post_json("/api/ask", R"({"id":"ask_1","answer":"allow"})").head.status, 409);
}

// A newer question withdraws the older one: its answer gets 409.
TEST(PendingAskTest, NewerQuestionWithdrawsTheOlder) {
  PendingAsk pending;
  auto [first_id, first] = pending.open();
  auto [second_id, second] = pending.open();
  EXPECT_EQ(first_id, "ask_1");
  EXPECT_EQ(second_id, "ask_2");
  // The long wait has to return at once because the question was withdrawn; if opening a second
  // one did not wake the first, the test would hang here.
  EXPECT_EQ(first->wait_for(std::chrono::hours(1)), std::nullopt);
  EXPECT_FALSE(pending.answer("ask_1", "allow"));
  EXPECT_TRUE(pending.answer("ask_2", "allow"));
  // The answer was given before this wait began, so it has to be stored and not just signalled.
  EXPECT_EQ(second->wait_for(std::chrono::hours(1)), "allow");
  // An answered question is no longer pending, even though its reply was read later.
  EXPECT_EQ(pending.pending_id(), std::nullopt);
}

// Texts that are not UTF-8 reach the page repaired; no answer in the
// wait's time is a deny and leaves no question behind.
TEST(WebAskerTest, QuestionEventAndTimeout) {
  auto hub = WebEventHub::make();
  auto pending = std::make_shared<PendingAsk>();
  // Subscribed before the question is asked, so that its event is there to be polled.
  auto receiver = hub->subscribe();
  WebAsker asker(pending, hub, std::chrono::milliseconds(0));
  // The byte ff cannot occur in UTF-8. In the event it is replaced by U+FFFD, the bytes ef bf bd.
  EXPECT_EQ(asker.ask_permission({"/w/\xff.txt", "create_file", "write", "/w"}),
            PermissionAnswer::deny);
  EXPECT_TRUE(asker.user_present());
  EXPECT_EQ(pending->pending_id(), std::nullopt);
  const auto batch = receiver->poll();
  // Just the question itself: running out of time publishes no event of its own.
  ASSERT_EQ(batch.events.size(), 1u);
  EXPECT_EQ(
      batch.events[0]->wire,
      "data: {\"id\":1,\"type\":\"ask\",\"data\":{\"tool\":\"create_file\",\"path\":"
      "\"/w/\xef\xbf\xbd.txt\",\"action\":\"write\",\"workdir\":\"/w\"},\"ask_id\":\"ask_1\"}\n\n");
}

TEST_F(WebChat, RunnerExceptionBecomesANoteAndExit) {
  runner->script = [](CancelFlag, WebEventHub&, PermissionAsker&) {
    // Thrown on the turn thread, where an exception that nobody catches would end the whole
    // process.
    throw std::runtime_error("disk on fire");
  };
  SseReader reader(server);
  server.state().streams.wait_until_open(1);
  ASSERT_EQ(chat("{}").head.status, 200);
  after_exits(reader, 1);
  const std::vector<std::string> lines = data_lines(reader.text());
  // Start, error and exit: the page still gets its exit event, with the same data as after a
  // normal turn.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], R"({"id":2,"type":"note","data":"[error] disk on fire"})");
  EXPECT_EQ(lines[2], R"({"id":3,"type":"exit","data":0})");
  EXPECT_FALSE(is_busy(server.state()));
}

// A turn thread that cannot start leaves the server free for the next chat.
TEST_F(WebChat, UnstartableThreadIsNeverAPermanentBusy) {
  // Takes the place of starting a thread and reports failure without running the function it was
  // given.
  server.state().start_thread = [](std::function<void()>) { return false; };
  SseReader reader(server);
  server.state().streams.wait_until_open(1);
  // The caller gets the same reply as during a running turn; the real cause is told on the stream.
  const auto refused = chat("{}");
  EXPECT_EQ(refused.head.status, 409);
  EXPECT_EQ(refused.body, R"({"error":"busy"})");
  ASSERT_TRUE(reader.wait_for("\"type\":\"exit\"")) << reader.text();
  const std::vector<std::string> lines = data_lines(reader.text());
  // Start note, error and exit are published though no turn thread ever ran, so the page does not
  // wait for an end that never comes.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(
      lines[1],
      R"({"id":2,"type":"note","data":"[error] could not start the turn: no thread available"})");
  EXPECT_FALSE(is_busy(server.state()));
  // An empty function brings back the normal way of starting a thread.
  server.state().start_thread = {};
  EXPECT_EQ(chat("{}").head.status, 200);
  after_exits(reader, 2);
  // One call for two chats: the turn without a thread did not get as far as the runner.
  EXPECT_EQ(runner->calls().size(), 1u);
}

// A stream closed mid-turn loses the turn nothing; a new stream sees the
// events from then on.
TEST(WebChatStream, ClosedStreamLeavesTheTurnRunning) {
  // Frequent pings let the server notice the closed stream soon.
  TestServer server(testing::TestServerOptions{{}, std::chrono::milliseconds(20)});
  auto runner = std::make_shared<ScriptedRunner>();
  server.state().runner = runner;
  // The fixture's server is built with the default ping interval, so this test sets up a server of
  // its own and needs its own helper.
  const auto chat = [&server](std::string body) {
    return server.post_json("/api/chat", std::move(body));
  };
  Gate gate;
  runner->script = [&gate](CancelFlag, WebEventHub& hub, PermissionAsker&) {
    emit_note(hub, "before");
    gate.wait();
    emit_note(hub, "after");
  };
  auto first = std::make_unique<SseReader>(server);
  server.state().streams.wait_until_open(1);
  ASSERT_EQ(chat("{}").head.status, 200);
  // The note has to arrive on the first stream before that is closed; this also shows that the
  // turn has reached its script.
  ASSERT_TRUE(first->wait_for("\"before\""));
  // Destroying the reader cancels its request and joins its thread, which closes the connection.
  first.reset();
  // Waits for the server to drop the old stream. Without this the count of 1 awaited below could
  // still be the first stream, and the gate might open before the second one listens.
  server.state().streams.wait_until_open(0);
  SseReader second(server);
  server.state().streams.wait_until_open(1);
  gate.open();
  ASSERT_TRUE(second.wait_for("\"type\":\"exit\"")) << second.text();
  const std::vector<std::string> lines = data_lines(second.text());
  // The start note and "before" had ids 1 and 2 and are not sent again; the new stream begins with
  // id 3.
  ASSERT_EQ(lines.size(), 2u) << second.text();
  EXPECT_EQ(lines[0], R"({"id":3,"type":"note","data":"after"})");
  EXPECT_EQ(lines[1], R"({"id":4,"type":"exit","data":0})");
}

}  // namespace
}  // namespace kavrik::general
