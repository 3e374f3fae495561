/*
 * Drives the actor system by hand on a manual clock, so queued messages are handled and timeouts
 * fire only while a test runs the loop. Recorder actors write into one journal owned by the
 * fixture, and the order of its entries shows what ran and when. A typical test spawns actors,
 * sends with tell, ask or publish, runs the loop, then checks the journal, the collected answers
 * or the dead letters. Starts and stops reach the journal without the loop, which lets tests tell
 * them apart from message handling.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/run_loop.h"
#include "pylora/local_actor_system.h"

namespace pylora {
namespace {

using namespace std::chrono_literals;

// Records what it sees into a shared journal; answers asks with "echo:" and
// the text unless the text is "ignore"; throws on "boom".
class Recorder final : public Actor {
 public:
  // The journal is kept by reference and must outlive the actor. Each test's system is a local of
  // the test body, so it is gone before the fixture's journal.
  Recorder(std::string name, std::vector<std::string>& journal)
      : _name(std::move(name)), _journal(journal) {}
  void preStart() override { _journal.push_back(_name + " start"); }
  void postStop() override { _journal.push_back(_name + " stop"); }
  void receive(const std::any& message, const Reply& reply) override {
    // The cast throws for anything but a std::string. A bare literal would arrive as a const
    // char*, which is why the tests wrap their texts.
    const auto text = std::any_cast<std::string>(message);
    // Thrown before the journal entry, so a failed message leaves no "got" line.
    if (text == "boom") throw std::runtime_error("boom");
    _journal.push_back(_name + " got " + text);
    // "ignore" is journaled but not answered, so an ask that sends it can end only by timing out.
    if (text != "ignore") reply(std::string("echo:" + text));
  }

 private:
  std::string _name;
  std::vector<std::string>& _journal;
};

class LocalActorSystemTest : public ::testing::Test {
 protected:
  std::shared_ptr<ActorRef> spawn(LocalActorSystem& system, const std::string& name) {
    return system.spawn(name, std::make_unique<Recorder>(name, _journal));
  }

  // Must stay above _loop, which is built on it and has to be destroyed first.
  base::ManualClock _clock;
  base::RunLoop _loop{_clock};
  std::vector<std::string> _journal;
};

TEST_F(LocalActorSystemTest, FreshSystemShutsDownAtOnce) {
  LocalActorSystem system(_loop);
  EXPECT_EQ(system.pumpState(), LocalActorSystem::PumpState::waiting);
  EXPECT_FALSE(_loop.hasPending());
  system.shutdown();
  // Checked before the loop runs: with no actors and nothing pending, shutdown has to reach the
  // ended state within the call.
  EXPECT_EQ(system.pumpState(), LocalActorSystem::PumpState::ended);
  EXPECT_TRUE(system.eventBus().isClosed());
  system.shutdown();
  _loop.runUntilIdle();
  EXPECT_EQ(system.pumpState(), LocalActorSystem::PumpState::ended);
}

TEST_F(LocalActorSystemTest, WakingAnIdlePumpTwiceRunsOnePass) {
  LocalActorSystem system(_loop);
  system.wakeUpPump();
  // The pump is already woken, so this call must not post a second task; the loop then reports 1
  // task for the two calls.
  system.wakeUpPump();
  EXPECT_EQ(system.pumpState(), LocalActorSystem::PumpState::woken);
  EXPECT_EQ(_loop.runUntilIdle(), 1u);
  EXPECT_EQ(system.pumpState(), LocalActorSystem::PumpState::waiting);
  // After its pass the pump is waiting again, so a new wake-up has to post a new task.
  system.wakeUpPump();
  EXPECT_EQ(_loop.runUntilIdle(), 1u);
}

TEST_F(LocalActorSystemTest, MessagesArriveInOrderThroughThePump) {
  LocalActorSystem system(_loop);
  auto a = spawn(system, "a");
  auto b = spawn(system, "b");
  a->tell(std::string("1"));
  b->tell(std::string("x"));
  a->tell(std::string("2"));
  EXPECT_EQ(_journal.size(), 2u);  // only the starts so far
  _loop.runUntilIdle();
  // Order is kept per actor, not across actors: "2" was sent after "x", yet both messages of a
  // come before the one of b.
  EXPECT_EQ(_journal,
            (std::vector<std::string>{"a start", "b start", "a got 1", "a got 2", "b got x"}));
  EXPECT_THROW(spawn(system, "a"), ActorSystemError);
}

TEST_F(LocalActorSystemTest, AFailingMessageDoesNotStopTheActor) {
  LocalActorSystem system(_loop);
  auto a = spawn(system, "a");
  // Must exist before the loop runs, since the failure is logged while the message is handled.
  base::LogCapture capture;
  a->tell(std::string("boom"));
  a->tell(std::string("after"));
  _loop.runUntilIdle();
  EXPECT_EQ(_journal.back(), "a got after");
  EXPECT_TRUE(capture.contains("pylora.LocalActorSystem", "Actor a failed on a message: boom"));
}

TEST_F(LocalActorSystemTest, AsksAreAnsweredOrTimeOut) {
  LocalActorSystem system(_loop);
  auto a = spawn(system, "a");
  std::vector<std::string> answers;
  // Flattens a result to one string, the answer itself or "code: message", so that successes and
  // failures can be compared in one list.
  auto collect = [&answers](base::Result<std::any> result) {
    answers.push_back(result ? std::any_cast<std::string>(*result)
                             : result.error().code + ": " + result.error().message);
  };
  a->ask(std::string("hi"), collect);
  a->ask(std::string("ignore"), collect, 200ms);
  EXPECT_EQ(system.find("nobody"), nullptr);
  // A reference can be made for a name without an actor; the ask then reports an error through the
  // callback instead of throwing.
  LocalActorRef(system, "nobody").ask(std::string("?"), collect);
  _loop.runUntilIdle();
  EXPECT_EQ(answers, (std::vector<std::string>{"echo:hi", "no_actor: No actor nobody"}));
  // 199ms and then 1ms bracket the 200ms limit: still two answers just before it, the third
  // exactly on it.
  _loop.runFor(199ms);
  EXPECT_EQ(answers.size(), 2u);
  _loop.runFor(1ms);
  EXPECT_EQ(answers.back(), "timeout: Ask to a timed out after 200ms");
  // Goes well past the default timeout of 5s, which the first ask uses, to show that an answered
  // ask is not called back again.
  _loop.runFor(10s);
  EXPECT_EQ(answers.size(), 3u);
  EXPECT_EQ(system.deadLetterQueue().size(), 1u);
}

TEST_F(LocalActorSystemTest, TimedOutAsksAreRetriedWhenEnabled) {
  AskConfig config;
  config.enableRetries = true;
  // Retries come on top of the first try: 1 + 2 = 3 deliveries in the journal, while the caller
  // hears of a single failure.
  config.maxRetries = 2;
  LocalActorSystem system(_loop, config);
  auto a = spawn(system, "a");
  int failures = 0;
  a->ask(
      std::string("ignore"), [&](base::Result<std::any> r) { failures += r ? 0 : 1; }, 100ms);
  _loop.runFor(1s);
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(std::count(_journal.begin(), _journal.end(), "a got ignore"), 3);
}

TEST_F(LocalActorSystemTest, UndeliverableMessagesBecomeDeadLetters) {
  LocalActorSystem system(_loop);
  auto a = spawn(system, "a");
  a->tell(std::string("queued"));
  // Stopped before the loop runs, so "queued" is still undelivered and gets the reason "stopped".
  // "late" is sent when the name is gone, hence the other reason.
  system.stop("a");
  a->tell(std::string("late"));
  // An assertion that ends the test, because the next lines index into the letters.
  ASSERT_EQ(system.deadLetterQueue().size(), 2u);
  EXPECT_EQ(system.deadLetterQueue().letters()[0].reason, "stopped");
  EXPECT_EQ(system.deadLetterQueue().letters()[1].reason, "no such actor");
  EXPECT_EQ(std::any_cast<std::string>(system.deadLetterQueue().letters()[1].message), "late");
  EXPECT_EQ(_journal.back(), "a stop");
}

TEST_F(LocalActorSystemTest, ShutdownStopsActorsInReverseOrder) {
  LocalActorSystem system(_loop);
  spawn(system, "a");
  spawn(system, "b");
  spawn(system, "c");
  // Taking b out early leaves a and c, which shutdown then stops last started first: c, then a.
  system.stop("b");
  system.shutdown();
  EXPECT_EQ(_journal, (std::vector<std::string>{"a start", "b start", "c start", "b stop", "c stop",
                                                "a stop"}));
  EXPECT_EQ(system.actorCount(), 0u);
  EXPECT_EQ(system.deadLetterQueue().size(), 0u);
  EXPECT_THROW(spawn(system, "d"), ActorSystemError);
}

TEST_F(LocalActorSystemTest, EventBusTellsSubscribersAndListeners) {
  LocalActorSystem system(_loop);
  auto a = spawn(system, "a");
  auto b = spawn(system, "b");
  std::vector<std::string> heard;
  // A listener hears events of every type, while a subscriber is told only of the type it named.
  system.eventBus().listen([&](const EventBusEvent& e) { heard.push_back(e.eventType); });
  system.eventBus().subscribe(a, "price");
  system.eventBus().subscribe(b, "price");
  system.eventBus().subscribe(b, "stock");
  system.eventBus().publish("price", std::string("up"));
  // The loop has not run yet, so "up" is still queued for a. It arrives all the same:
  // unsubscribing affects later events only.
  system.eventBus().unsubscribe(a, "price");
  system.eventBus().publish("price", std::string("down"));
  system.eventBus().publish("stock", std::string("low"));
  _loop.runUntilIdle();
  EXPECT_EQ(heard, (std::vector<std::string>{"price", "price", "stock"}));
  EXPECT_EQ(std::count(_journal.begin(), _journal.end(), "a got up"), 1);
  EXPECT_EQ(std::count(_journal.begin(), _journal.end(), "a got down"), 0);
  EXPECT_EQ(std::count(_journal.begin(), _journal.end(), "b got low"), 1);
  // Stopping an actor also drops its subscriptions; b was the only one for "stock", so the count
  // falls to 0.
  system.stop("b");
  EXPECT_EQ(system.eventBus().subscriberCount("stock"), 0u);
  system.shutdown();
  system.eventBus().publish("price", std::string("ignored"));
  EXPECT_EQ(heard.size(), 3u);
}

// Whole seconds print as "5s"; 1500ms does not divide evenly, so it stays in milliseconds.
TEST(AskConfigTest, TextForm) {
  EXPECT_EQ(AskConfig().toString(),
            "AskConfig{defaultTimeout: 5s, maxRetries: 3, enableRetries: false}");
  AskConfig custom;
  custom.defaultTimeout = 1500ms;
  EXPECT_EQ(custom.toString(),
            "AskConfig{defaultTimeout: 1500ms, maxRetries: 3, enableRetries: false}");
}

}  // namespace
}  // namespace pylora
