/*
 * Checks the decision whether to dispatch at all, and what the user is told when the answer is no.
 * Silent pre-checks come first, then gates that log one reason each, and only then the capacity
 * probe; the probe counter shows that an earlier refusal never reaches it. When everything passes,
 * plan_parallel_dispatch goes on to run the items on pretend children, while plan_dispatch returns
 * the bare decision with its chosen and held items. The plan file on disk is shared input that a
 * run or a case may change, so tests write it again where needed.
 */
#include "kavrik_agent/parallel/dispatch.h"

#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "parallel/fake_children.h"
#include "support/fake_model_server.h"
#include "support/temp_folder.h"

namespace kavrik {
namespace {

using testing::TempFolder;

// Six convertible single-file items, the first three simple enough to go.
constexpr const char* kPlan = R"([
  {"item": "Convert a.txt to upper case"},
  {"item": "[simple] tidy b.md"},
  {"item": "Rename columns in c.csv"},
  {"item": "Think about the design"},
  {"item": "Delete d.txt"},
  {"item": "Read e.txt"}])";

class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() {
    setup_.config.enabled = true;
    setup_.config.child_model = "coder:3b";
    // Returns plan_ as it stands at the time of the call, so a test can change the capacity after
    // construction. The counter and the model name record whether, and for which model, the probe
    // was asked.
    setup_.probe = [this](std::string_view model, const ParallelConfig&) {
      ++probes_;
      probed_model_ = std::string(model);
      return plan_;
    };
    plan_.max_parallel = 2;
    // Canned text that the dispatcher only passes on, but the sums hold: 32.0 * 0.70 - 1.5 = 20.9,
    // and 20.9 / 5.7 rounds down to 3, which the cap lowers to 2.
    plan_.reasons = {"available=32.0GB cap=0.70 reserve=1.5GB budget=20.9GB",
                     "per_child=5.7GB -> floor(20.9/5.7)=3", "clamped_to_hard_cap=2"};
    folder_.write("plan/todo.json", kPlan);
    // No test here starts a real child.
    setup_.child_program = "/nonexistent/kavrik";
    setup_.launcher = launcher_.hooks();
  }

  std::vector<Message> conversation() const {
    return {Message::system("you are kavrik"), Message::user("do the plan")};
  }

  // The conversation that comes back, with the emitted lines.
  std::vector<Message> run(std::vector<Message> messages) {
    return plan_parallel_dispatch(std::move(messages), setup_, folder_ / "work", folder_ / "plan",
                                  [this](DispatchEvent event) {
                                    // Only text lines are kept; phase records are dropped. Lines
                                    // pile up over several runs until a test clears them.
                                    if (auto* line = std::get_if<std::string>(&event.value)) {
                                      lines_.push_back(*line);
                                    }
                                  });
  }

  TempFolder folder_;
  testing::FakeLauncher launcher_;
  DispatchSetup setup_;
  CapacityPlan plan_;
  int probes_ = 0;
  std::string probed_model_;
  std::vector<std::string> lines_;
};

TEST_F(DispatchTest, SilentPreChecksEmitNothing) {
  struct Case {
    const char* name;
    std::vector<Message> messages;
    void (*adjust)(DispatchSetup&);
  };
  const std::vector<Message> two = conversation();
  // Each case breaks one condition and leaves the rest fit to dispatch. The kill switch is matched
  // despite blanks and capitals, and a user message with the dispatch tag stops a second dispatch
  // in the same conversation.
  const Case cases[] = {
      {"a sub-agent", two, [](DispatchSetup& setup) { setup.child_mode = true; }},
      {"the kill switch", two, [](DispatchSetup& setup) { setup.env["AGENT_PARALLEL"] = " OFF "; }},
      {"no messages", {}, [](DispatchSetup&) {}},
      {"already dispatched",
       {Message::system("s"), Message::user("[parallel-dispatch] 3 items ran")},
       [](DispatchSetup&) {}},
      {"one message", {Message::user("do the plan")}, [](DispatchSetup&) {}},
      {"dispatching off", two, [](DispatchSetup& setup) { setup.config.enabled = false; }},
  };
  for (const Case& c : cases) {
    // Restoring this copy after the case keeps one case's change from hiding the next one's cause.
    const DispatchSetup saved = setup_;
    c.adjust(setup_);
    const std::vector<Message> after = run(c.messages);
    EXPECT_EQ(after.size(), c.messages.size()) << c.name;
    EXPECT_TRUE(lines_.empty()) << c.name;
    EXPECT_EQ(probes_, 0) << c.name;
    setup_ = saved;
  }
  // "1" does not switch dispatching on.
  setup_.config.enabled = false;
  // The variable can only switch dispatching off; the configuration still has the last word on
  // turning it on.
  setup_.env["AGENT_PARALLEL"] = "1";
  (void)run(conversation());
  EXPECT_TRUE(lines_.empty());
}

TEST_F(DispatchTest, EachGateLogsItsReason) {
  struct Case {
    const char* name;
    // The folder is passed as well because the missing plan is a change on disk, not in the setup.
    void (*adjust)(DispatchSetup&, TempFolder&);
    const char* line;
  };
  // A model name of blanks counts as not configured, and a missing plan file as zero pending
  // items. The plan has exactly six items, just enough for the pending threshold, and three can
  // go, so a minimum of 4 fails by one.
  const Case cases[] = {
      {"depth", [](DispatchSetup& setup, TempFolder&) { setup.env["PELLIMAR_DEPTH"] = "1"; },
       "[parallel] not dispatching: depth_limit(current depth 1 >= max_depth 1; a sub-agent may "
       "not dispatch again)"},
      {"child model", [](DispatchSetup& setup, TempFolder&) { setup.config.child_model = "   "; },
       "[parallel] not dispatching: no_child_model(parallel.child_model is not configured; nothing "
       "is hard-coded, it must be set explicitly)"},
      {"no plan",
       [](DispatchSetup&, TempFolder& folder) {
         std::filesystem::remove(folder / "plan/todo.json");
       },
       "[parallel] not dispatching: too_few_pending(pending 0 < threshold 6)"},
      {"few dispatchable",
       [](DispatchSetup& setup, TempFolder&) { setup.config.min_dispatchable = 4; },
       "[parallel] not dispatching: too_few_dispatchable(dispatchable 3 < threshold 4; the rest "
       "were rejected by the classifier / safety pre-check)"},
  };
  for (const Case& c : cases) {
    const DispatchSetup saved = setup_;
    c.adjust(setup_, folder_);
    lines_.clear();
    const std::vector<Message> after = run(conversation());
    EXPECT_EQ(after.size(), 2U) << c.name;
    EXPECT_EQ(lines_, std::vector<std::string>{c.line}) << c.name;
    EXPECT_EQ(probes_, 0) << c.name;
    setup_ = saved;
    // Restoring the setup does not bring back the plan file that one of the cases deletes.
    folder_.write("plan/todo.json", kPlan);
  }
}

TEST_F(DispatchTest, NoCapacityShowsTheProbesReasons) {
  plan_.max_parallel = 0;
  plan_.reasons = {"available=8.0GB cap=0.70 reserve=1.5GB budget=4.1GB",
                   "per_child=5.7GB -> floor(4.1/5.7)=0",
                   "no_headroom_for_even_one_child(no room for even one small model)"};
  (void)run(conversation());
  // The text in the first parentheses is taken from the last reason, and all reasons follow,
  // joined by "; ". Here 8.0 * 0.70 - 1.5 = 4.1 is less than the 5.7 for one child, so the
  // quotient rounds down to 0.
  EXPECT_EQ(lines_,
            std::vector<std::string>{
                "[parallel] not dispatching: no_capacity(no room for even one small model) | "
                "available=8.0GB cap=0.70 reserve=1.5GB budget=4.1GB; per_child=5.7GB -> "
                "floor(4.1/5.7)=0; no_headroom_for_even_one_child(no room for even one "
                "small model)"});
  EXPECT_EQ(probes_, 1);
}

TEST_F(DispatchTest, AllGatesPassed) {
  // The blanks must be gone by the time the name reaches the probe and the log line.
  setup_.config.child_model = "  coder:3b ";
  const std::vector<Message> after = run(conversation());
  EXPECT_EQ(after.size(), 3U);
  ASSERT_FALSE(lines_.empty());
  EXPECT_EQ(lines_[0],
            "[parallel] triggered: 3 simple item(s) -> dispatched to coder:3b in "
            "parallel (max_parallel=2)");
  // All three items run although max_parallel is 2: the limit is on children at one time, not on
  // the total.
  EXPECT_EQ(launcher_.launches().size(), 3U);
  EXPECT_EQ(pending_plan_items(folder_ / "plan/todo.json").size(), 3U);

  // The run marked three items done and left three pending. plan_dispatch below expects pending=6,
  // so the plan has to be written afresh.
  folder_.write("plan/todo.json", kPlan);
  EXPECT_EQ(probed_model_, "coder:3b");

  const DispatchOutcome outcome = plan_dispatch(setup_, folder_ / "plan");
  EXPECT_TRUE(outcome.dispatch);
  EXPECT_EQ(outcome.reasons, std::vector<std::string>{"trigger_ok(pending=6, dispatchable=3, "
                                                      "max_parallel=2, model=coder:3b)"});
  ASSERT_EQ(outcome.items.size(), 3U);
  EXPECT_EQ(outcome.items[0].text, "Convert a.txt to upper case");
  // The plan gives no ids, so an item is known by its position, counted from 1.
  EXPECT_EQ(outcome.items[2].id, "3");
  ASSERT_EQ(outcome.held.size(), 3U);
  // Held items keep their plan order: the design item, the delete and the read. Each carries the
  // reason that kept it back.
  EXPECT_EQ(outcome.held[0].reason, "not_mechanical_and_not_single_file");
  EXPECT_EQ(outcome.held[1].reason, "veto_pattern(delete )");
  EXPECT_EQ(outcome.held[2].reason,
            "single_file_but_not_mechanical(no mechanical-transformation feature)");
  ASSERT_TRUE(outcome.capacity);
  EXPECT_EQ(outcome.capacity->max_parallel, 2U);
}

TEST_F(DispatchTest, WithoutAProbeTheServerIsAsked) {
  setup_.probe = nullptr;
  // Nothing answers at this address, so the query fails. Capacity is still filled in, and the
  // failure shows up as the only reason.
  setup_.server_url = testing::unused_loopback_url();
  const DispatchOutcome outcome = plan_dispatch(setup_, folder_ / "plan");
  ASSERT_TRUE(outcome.capacity);
  EXPECT_FALSE(outcome.dispatch);
  ASSERT_EQ(outcome.reasons.size(), 1U);
  // Only the start of the reason is looked for, since the text in the parentheses depends on how
  // the connection failed.
  EXPECT_NE(outcome.reasons[0].find("ollama_ps_unreachable("), std::string::npos)
      << outcome.reasons[0];
}

}  // namespace
}  // namespace kavrik
