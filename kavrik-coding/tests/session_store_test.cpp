/*
 * Checks when a session id counts as taken, what a turn does from opening its agent to its last
 * message, and the channel and thread that carry it. A scripted harness and runtime record their
 * calls in a shared RuntimeScript, which also holds what they give back. The turn body runs on the
 * test's own thread: it hands the stored entries to the runtime, runs the turn, takes the entries
 * back and sends one TurnDone. Dropping the last sender then ends the channel, which lets the
 * fixture collect the messages.
 */
#include "kavrik_coding/session_store.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "kavrik_coding/turn_thread.h"
#include "support/temp_folder.h"

namespace kavrik::coding {
namespace {

namespace fs = std::filesystem;
using kavrik::testing::TempFolder;

TEST(SessionFilesExistTest, FiveSuffixesTakeAnIdAndNothingElseDoes) {
  TempFolder folder;
  // Each file is removed before the next is written, so every suffix is shown to take the id by
  // itself.
  const std::vector<std::string> taking = {"s.json", "s.meta.json", "s.state.json",
                                           "s.transcript.jsonl"};
  for (const std::string& name : taking) {
    std::ofstream(folder.path() / name) << "x";
    EXPECT_TRUE(session_files_exist(folder.path(), "s")) << name;
    fs::remove(folder.path() / name);
  }
  // The fifth suffix belongs to a folder, and an empty one is enough.
  fs::create_directories(folder.path() / "s.files");
  EXPECT_TRUE(session_files_exist(folder.path(), "s"));
  fs::remove(folder.path() / "s.files");
  // These are left in place together. None takes the id: neither the question file, nor a bare
  // "s", nor "s2.json", which belongs to another id.
  for (const std::string name : {"s.asking.json", "s.log", "s.todo.json", "s", "s2.json"}) {
    std::ofstream(folder.path() / name) << "x";
  }
  EXPECT_FALSE(session_files_exist(folder.path(), "s"));
  // A folder that does not exist gives false rather than an exception.
  EXPECT_FALSE(session_files_exist(folder.path() / "missing", "s"));
}

// What the fake runtime saw, and what it gives back.
struct RuntimeScript {
  // Names of the runtime's methods in the order they were called, which is how the tests check the
  // sequence of a turn.
  std::vector<std::string> calls;
  std::vector<Message> turn_input;
  // The entries the runtime was given; to_take holds those it hands back, so a test can tell the
  // two directions apart.
  SessionEntries put;
  SessionEntries to_take;
  bool throw_in_turn = false;
};

class ScriptedRuntime final : public SessionRuntime {
 public:
  explicit ScriptedRuntime(RuntimeScript& script) : script_(script) {}
  std::vector<Message> initial_messages(const std::string& prompt) override {
    script_.calls.push_back("initial_messages");
    return {Message::system("sys"), Message::user(prompt)};
  }
  // Throws before it records its input when the script says so. Otherwise it answers with the
  // messages it got plus one assistant reply.
  tl::expected<std::vector<Message>, KernelError> run_turn(std::vector<Message> messages,
                                                           const std::string& id) override {
    script_.calls.push_back("run_turn " + id);
    if (script_.throw_in_turn) throw std::runtime_error("turn blew up");
    script_.turn_input = messages;
    messages.push_back(Message::assistant("done"));
    return messages;
  }
  SessionEntries take_entries() override {
    script_.calls.push_back("take_entries");
    return script_.to_take;
  }
  void put_entries(SessionEntries entries) override {
    script_.calls.push_back("put_entries");
    script_.put = std::move(entries);
  }

 private:
  // Only a reference: the script belongs to the fixture and has to outlive the runtime, since the
  // tests read it after the turn.
  RuntimeScript& script_;
};

class ScriptedHarness final : public CodingHarness {
 public:
  ScriptedHarness(RuntimeScript& script, bool fail)
      : CodingHarness(CodingHarnessOptions{}), script_(script), fail_(fail) {}
  // Gives either an error or a new runtime on the same script. The method can be const because the
  // reference member still leads to a script that may be changed.
  tl::expected<std::unique_ptr<SessionRuntime>, KernelError> open_session_agent(
      CodingSessionSpec) const override {
    if (fail_) return tl::unexpected(KernelError(KernelError::Aborted{"no agent"}));
    return std::make_unique<ScriptedRuntime>(script_);
  }

 private:
  RuntimeScript& script_;
  bool fail_;
};

// The tool name serves as a mark by which a test recognises the entry again.
SessionEntry entry_named(const std::string& tool) {
  SessionEntry entry;
  entry.enabled_tools = {tool};
  return entry;
}

class TurnThreadBodyTest : public ::testing::Test {
 protected:
  // Runs the body on this thread and gives every message it sent.
  std::vector<TurnMessage> run(std::vector<Message> history, bool fail = false) {
    auto [sender, receiver] = TurnChannel::open();
    TurnThreadInputs inputs;
    inputs.history = std::move(history);
    inputs.prompt = "next";
    inputs.session_id = "s1";
    inputs.harness = std::make_shared<ScriptedHarness>(script_, fail);
    inputs.entries = entries_;
    // The inputs now own the sole sender. The body has to let go of it, or the receive loop below
    // would wait without end.
    inputs.sender = std::move(sender);
    run_turn_thread(std::move(inputs));
    std::vector<TurnMessage> messages;
    while (auto message = receiver.receive()) messages.push_back(std::move(*message));
    EXPECT_TRUE(receiver.ended());
    return messages;
  }

  RuntimeScript script_;
  // Shared with the turn body rather than copied into it, so a test can look here for what the
  // turn left behind.
  std::shared_ptr<SharedSessionEntries> entries_ = std::make_shared<SharedSessionEntries>();
};

TEST_F(TurnThreadBodyTest, AFirstPromptOpensTheConversationALaterOneAppendsToIt) {
  std::vector<TurnMessage> sent = run({});
  ASSERT_EQ(sent.size(), 1U);
  const auto& done = std::get<TurnDone>(sent[0]);
  ASSERT_TRUE(done.outcome.has_value());
  EXPECT_EQ(done.outcome->back(), Message::assistant("done"));
  // The entries go in before the conversation is opened and are taken back after the turn. An
  // empty history is what brings in initial_messages.
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"put_entries", "initial_messages",
                                                     "run_turn s1", "take_entries"}));
  // The script goes on recording across runs, so the first run's calls are cleared before the
  // second.
  script_.calls.clear();
  (void)run({Message::system("sys"), Message::user("first"), Message::assistant("a")});
  EXPECT_EQ(script_.calls,
            (std::vector<std::string>{"put_entries", "run_turn s1", "take_entries"}));
  EXPECT_EQ(script_.turn_input.back(), Message::user("next"));
  // Three messages of history plus the new prompt; the existing system message is kept and none is
  // added.
  EXPECT_EQ(script_.turn_input.size(), 4U);
}

TEST_F(TurnThreadBodyTest, TheEntriesGoInAndComeBackAsTheRuntimeGivesThem) {
  entries_->entries = {entry_named("before")};
  script_.to_take = {entry_named("after")};
  (void)run({});
  ASSERT_EQ(script_.put.size(), 1U);
  EXPECT_EQ(script_.put[0].enabled_tools, std::vector<std::string>{"before"});
  ASSERT_EQ(entries_->entries.size(), 1U);
  EXPECT_EQ(entries_->entries[0].enabled_tools, std::vector<std::string>{"after"});
}

TEST_F(TurnThreadBodyTest, AnAgentThatCannotBeOpenedLeavesTheEntriesAsTheyWere) {
  entries_->entries = {entry_named("kept")};
  std::vector<TurnMessage> sent = run({Message::user("x")}, true);
  ASSERT_EQ(sent.size(), 1U);
  const auto& done = std::get<TurnDone>(sent[0]);
  ASSERT_FALSE(done.outcome.has_value());
  EXPECT_EQ(done.outcome.error().text(), KernelError(KernelError::Aborted{"no agent"}).text());
  // No runtime was opened, so nothing was put or taken. Entries moved out before the agent opened
  // would be lost here.
  EXPECT_TRUE(script_.calls.empty());
  ASSERT_EQ(entries_->entries.size(), 1U);
  EXPECT_EQ(entries_->entries[0].enabled_tools, std::vector<std::string>{"kept"});
}

TEST_F(TurnThreadBodyTest, ATurnThatThrowsEndsAbortedWithItsEntriesBack) {
  script_.throw_in_turn = true;
  script_.to_take = {entry_named("after")};
  std::vector<TurnMessage> sent = run({});
  ASSERT_EQ(sent.size(), 1U);
  const auto& done = std::get<TurnDone>(sent[0]);
  ASSERT_FALSE(done.outcome.has_value());
  // The text of the exception reaches the receiver as an ordinary error outcome instead of leaving
  // the turn body.
  EXPECT_NE(done.outcome.error().text().find("turn blew up"), std::string::npos);
  // The entries are taken back from the runtime even after the throw, so the next turn finds them.
  EXPECT_EQ(entries_->entries[0].enabled_tools, std::vector<std::string>{"after"});
}

TEST(TurnChannelTest, AClosedReceiverRefusesAndTheLastSenderEndsTheChannel) {
  auto [sender, receiver] = TurnChannel::open();
  // A second sender on the same channel: resetting the first one alone must not end it.
  TurnSender copy = sender;
  EXPECT_TRUE(sender.send(TurnEvent{TurnEvent::Line{"a"}}));
  sender.reset();
  EXPECT_FALSE(receiver.ended());
  EXPECT_TRUE(receiver.try_receive().has_value());
  // Nothing is queued, but the copy could still send, so an empty try is not the same as the end.
  EXPECT_FALSE(receiver.try_receive().has_value());
  EXPECT_FALSE(receiver.ended());
  copy.reset();
  EXPECT_TRUE(receiver.ended());
  auto [other_sender, other_receiver] = TurnChannel::open();
  { const TurnReceiver gone = std::move(other_receiver); }
  // The receiver was moved into a block and destroyed there, so the send reports false instead of
  // queueing a message that nobody can read.
  EXPECT_FALSE(other_sender.send(TurnEvent{TurnEvent::Line{"lost"}}));
}

TEST(TurnThreadTest, NamesAreCutTo15BytesOnACharacterBoundary) {
  // The name has 18 bytes and loses its last three. Linux allows 16 bytes for a thread name,
  // including the closing zero.
  EXPECT_EQ(thread_name_for_system("kavrik-coding-turn"), "kavrik-coding-t");
  EXPECT_EQ(thread_name_for_system("short"), "short");
  EXPECT_EQ(thread_name_for_system("fifteen-bytes!!"), "fifteen-bytes!!");
  // "é" takes bytes 14 and 15: it goes whole.
  EXPECT_EQ(thread_name_for_system("abcdefghijklmn\xC3\xA9xyz"), "abcdefghijklmn");
}

TEST(TurnThreadTest, TheThreadHasItsNameAndA2MiBStackAndSurvivesAThrow) {
  std::promise<std::pair<std::string, std::size_t>> seen;
  std::promise<void> second;
  // The thread works on locals of this test by reference, so the test waits for the result before
  // it goes on.
  ASSERT_TRUE(start_turn_thread(kTurnThreadName, [&] {
    char name[16] = {};
    (void)::pthread_getname_np(::pthread_self(), name, sizeof name);
    pthread_attr_t attr;
    std::size_t stack = 0;
    if (::pthread_getattr_np(::pthread_self(), &attr) == 0) {
      (void)::pthread_attr_getstacksize(&attr, &stack);
      ::pthread_attr_destroy(&attr);
    }
    seen.set_value({name, stack});
    // Thrown after the values are handed over. An exception that left the thread function would
    // end the whole process through std::terminate.
    throw std::runtime_error("escaped");
  }));
  const auto [name, stack] = seen.get_future().get();
  EXPECT_EQ(name, "kavrik-coding-t");
  // Compared with "at least", as the system may report a larger stack than was asked for.
  EXPECT_GE(stack, kTurnThreadStack);
  // The process lives on and starts the next thread.
  ASSERT_TRUE(start_turn_thread("again", [&] { second.set_value(); }));
  second.get_future().get();
}

}  // namespace
}  // namespace kavrik::coding
