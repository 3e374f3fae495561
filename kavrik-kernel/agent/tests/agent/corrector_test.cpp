/*
 * Checks the corrector, which is consulted when an agent's tool call keeps failing with identical
 * arguments. build_corrector_prompt packs the task, the call and its last result into two
 * messages, and give_up_reason reduces a plain-text reply to a short reason. CorrectorMemo carries
 * the state between failures: counts and verdicts per call key, and the number of consultations
 * made. A failure is counted first, and the returned count is then passed to should_consult.
 */
#include "kavrik_agent/agent/corrector.h"

#include <string>

#include <gtest/gtest.h>

#include "kavrik_conversation/text/text_helpers.h"

namespace kavrik {
namespace {

TEST(BuildCorrectorPromptTest, ExactMessages) {
  const auto messages = build_corrector_prompt("Fetch the data and plot it.", "run_bash",
                                               base::Json{{"command", "python fetch.py"}},
                                               "[exit 1]\nConnection refused", 2);
  EXPECT_EQ(messages[0].role, Role::System);
  // Compared word for word. The "GIVE UP:" wording asked for here is the prefix that
  // give_up_reason removes, so the two have to change together.
  EXPECT_EQ(messages[0].content,
            "You are the corrector for an autonomous coding agent. One of its tool calls has "
            "failed repeatedly with identical arguments. You see only the task, the failing call "
            "and the error, not the agent's conversation. Decide one of two things:\n1. A "
            "DIFFERENT call could succeed (wrong path, wrong flag, wrong interpreter, missing "
            "quoting): make that call now with the tool provided. Never repeat the failing call "
            "unchanged.\n2. No call from here can fix it (the error comes from the environment: a "
            "network or service error such as 503 or connection refused, a missing input the "
            "agent cannot obtain, denied permissions): reply in plain text, one line, starting "
            "with GIVE UP: and the reason.\nNever invent, simulate or fabricate the missing input "
            "or result; an honest failure report is the correct outcome in that case.");
  EXPECT_EQ(messages[1].role, Role::User);
  EXPECT_EQ(messages[1].content,
            "TASK (head):\nFetch the data and plot it.\n\nFAILING CALL (2 identical attempts): "
            "run_bash {\"command\":\"python fetch.py\"}\n\nLAST RESULT:\n[exit 1]\nConnection "
            "refused\n\nEither make a different tool call that could succeed, or reply `GIVE UP: "
            "<reason>`.");
}

TEST(BuildCorrectorPromptTest, CutsTaskArgumentsAndResult) {
  const std::string task = std::string(4999, 't') + "\u00e9";
  const base::Json args{{"content", std::string(2000, 'a')}};
  const std::string result(1000, 'r');
  const std::string user = build_corrector_prompt(task, "create_file", args, result, 3)[1].content;
  // Each part has its own limit: 1200 for the task, 600 for the arguments and 800 for the result.
  // The arguments are cut after being written as JSON, so the text ends mid-string: 12 characters
  // of {"content":" and 588 of the value, with no closing quote or brace.
  EXPECT_EQ(user, "TASK (head):\n" + std::string(1200, 't') +
                      "\n\nFAILING CALL (3 identical attempts): create_file " +
                      base::dumpCompact(args).substr(0, 600) + "\n\nLAST RESULT:\n" +
                      std::string(800, 'r') +
                      "\n\nEither make a different tool call that could succeed, or reply `GIVE "
                      "UP: <reason>`.");
}

TEST(CorrectorReplyReasonTest, Table) {
  // Only the first line counts, and the prefix is removed together with the colons, dashes and
  // spaces after it. The match is case-sensitive, so "give up: x" is returned as it stands. A bare
  // "GIVE UP" gives an empty reason, and a reply without the prefix serves as its own reason, cut
  // to 200 characters.
  const std::pair<std::string, std::string> cases[] = {
      {"GIVE UP: the service answers 503 Service Unavailable\nsecond line",
       "the service answers 503 Service Unavailable"},
      {"GIVE UP - network down", "network down"},
      {"give up: x", "give up: x"},
      {"GIVE UP", ""},
      {"  GIVE UP:: -- reason\r\nmore", "reason"},
      {std::string(300, 'x'), std::string(200, 'x')},
  };
  for (const auto& [reply, reason] : cases) EXPECT_EQ(give_up_reason(reply), reason) << reply;
}

TEST(CorrectorMemoTest, ConsultsOnTheSecondFailureOnce) {
  CorrectorMemo memo;
  const CorrectorCallKey key = corrector_call_key("run_bash", {{"command", "make"}});
  std::uint32_t count = count_failure(memo, key);
  EXPECT_EQ(count, 1u);
  // One failure is not enough, since the agent may still correct itself by changing the call.
  EXPECT_FALSE(should_consult(memo, key, count));
  count = count_failure(memo, key);
  EXPECT_EQ(count, 2u);
  EXPECT_TRUE(should_consult(memo, key, count));
  count = count_failure(memo, key);
  // The third identical failure must not lead to another consultation for the same call.
  EXPECT_FALSE(should_consult(memo, key, count));
  // The test never raises this count itself: asking should_consult uses up a consultation when the
  // answer is yes, so it must be called once per failure and not as a mere query.
  EXPECT_EQ(memo.consultations, 1u);
}

TEST(CorrectorMemoTest, AtMostThreeConsultationsATurn) {
  CorrectorMemo memo;
  int consulted = 0;
  for (int i = 0; i < 5; ++i) {
    const CorrectorCallKey key = corrector_call_key("run_bash", {{"command", std::to_string(i)}});
    count_failure(memo, key);
    // The inner count_failure records the second failure of this key, the point at which a
    // consultation is due. All five keys get there, but the limit of three is shared by the whole
    // memo, so the last two are refused.
    if (should_consult(memo, key, count_failure(memo, key))) ++consulted;
  }
  EXPECT_EQ(consulted, 3);
}

TEST(CorrectorMemoTest, KeysDifferInAnyValue) {
  CorrectorMemo memo;
  const auto a = corrector_call_key("read_file", {{"path", "a.txt"}});
  const auto b = corrector_call_key("read_file", {{"path", "b.txt"}});
  count_failure(memo, a);
  // Same tool, different path: the count starts at 1. The failure of b in between does not disturb
  // the count of a, which goes on to 2.
  EXPECT_EQ(count_failure(memo, b), 1u);
  EXPECT_EQ(count_failure(memo, a), 2u);
}

TEST(CorrectorMemoTest, SuccessRestartsTheCount) {
  CorrectorMemo memo;
  const auto key = corrector_call_key("run_bash", {{"command", "pytest"}});
  count_failure(memo, key);
  forget_failures(memo, key);
  // Without forget_failures this would be 2, and a call that had succeeded in the meantime would
  // already be due for a consultation.
  EXPECT_EQ(count_failure(memo, key), 1u);
}

TEST(CorrectorMemoTest, VerdictsAndKeepOnlyCall) {
  CorrectorMemo memo;
  const auto write = corrector_call_key("create_file", {{"path", "a.py"}});
  const auto other = corrector_call_key("run_bash", {{"command", "curl x"}});
  store_verdict(memo, other, std::string(200, 'v'));
  store_verdict(memo, write, "own verdict");
  count_failure(memo, other);
  count_failure(memo, write);
  // Verdicts are cut to 160 characters, a tighter limit than the 200 for a reason.
  EXPECT_EQ(verdict_for(memo, other), std::string(160, 'v'));
  // Drops both the verdicts and the failure counts of all other calls. The kept call holds on to
  // its count of 1, so its next failure is still its second.
  keep_only_call(memo, write);
  EXPECT_EQ(verdict_for(memo, other), std::nullopt);
  EXPECT_EQ(verdict_for(memo, write), "own verdict");
  EXPECT_FALSE(memo.failures.contains(other));
  EXPECT_EQ(memo.failures.at(write), 1u);
}

}  // namespace
}  // namespace kavrik
