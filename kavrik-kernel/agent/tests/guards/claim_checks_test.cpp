/*
 * Checks the guards that compare what a reply or summary says with the commands recorded during
 * the turn. A test passes a text and a list of records in the order they ran, and gets back either
 * nothing or a message that sends the text back, with a trace that gives the reason. Order decides
 * the outcome: a run counts as evidence when it stands after the last write, and a later change
 * undoes an earlier passing check. Replies are held at most once through a flag that the caller
 * keeps, whereas finish summaries are judged without such a flag.
 */
#include "kavrik_agent/guards/claim_checks.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kavrik {
namespace {

// An absent code stands for a command that never ran. The failure text is a line of output that
// speaks against the run even when the exit code is 0. The parameters are in a different order
// from the members of CommandRecord, so take care when adding one.
CommandRecord claim_run_record(std::string command, std::optional<std::int32_t> code,
                               std::optional<std::string> failure = std::nullopt) {
  return CommandRecord{std::move(command), std::move(failure), code, false};
}

// Goes through command_record, so the command text in the expected messages, such as create_file
// app.py, is built by the code under test and not by this helper.
CommandRecord claim_write_record(std::string_view tool, std::string_view path, bool ok = true) {
  return command_record(tool, path, ok);
}

// Keeps the trace beside the message because a claim that is backed or released gives no message
// and can be seen just in the trace.
struct ClaimRun {
  std::optional<std::string> message;
  std::vector<std::string> trace;
};

// The flag is passed by reference and may be set by the call. A test that reuses it plays a second
// reply in the same turn, and a fresh one starts over.
ClaimRun claims(std::string_view text, const std::vector<CommandRecord>& records, bool& held,
                std::string_view user_text = "") {
  ClaimRun out;
  // The 7 comes back as the [7] at the start of the trace lines.
  out.message =
      check_claims_after_write(7, text, records, user_text, held,
                               [&](const std::string& line) { out.trace.push_back(line); });
  return out;
}

TEST(CheckClaimsAfterWriteTest, HedgeHoldsNothing) {
  bool held = false;
  // The admission that nothing was tested cancels the claim in the word Fixed. The flag stays
  // false, so the single hold is still there for a later reply.
  const auto result =
      claims("Fixed the parser; not yet tested.", {claim_write_record("edit_file", "p.py")}, held);
  EXPECT_FALSE(result.message);
  EXPECT_TRUE(result.trace.empty());
  EXPECT_FALSE(held);
}

TEST(CheckClaimsAfterWriteTest, HeldOnceThenReleased) {
  const std::vector<CommandRecord> records = {claim_write_record("create_file", "app.py")};
  bool held = false;
  auto first = claims("All tests pass.", records, held);
  ASSERT_TRUE(first.message);
  EXPECT_TRUE(held);
  // The message quotes the claim as it was matched, without the full stop, and names the last
  // write so the model can see what lacks evidence.
  EXPECT_EQ(*first.message,
            "\u26a0\ufe0f Your reply was held: it says \"All tests pass\", but nothing ran after "
            "your "
            "last write (`create_file app.py`), so nothing shows it. Either run something now "
            "that would show it (the tests, the build, the program, a request to it) and report "
            "what it printed, or say plainly that the change is written but not yet run. Do not "
            "repeat the claim without one of those.");
  EXPECT_EQ(first.trace,
            std::vector<std::string>{
                "[7] \u26a0\ufe0f [claims] hold: \"All tests pass\" (nothing ran after "
                "your last write (`create_file app.py`)), reply held"});
  // The records are unchanged and the claim is a different one, so it is the flag alone that lets
  // this reply through. The trace still notes that the claim has no backing.
  auto second = claims("It now works.", records, held);
  EXPECT_FALSE(second.message);
  EXPECT_EQ(second.trace, std::vector<std::string>{
                              "[7] [claims] released: \"now works\" still unbacked (nothing ran "
                              "after your last write (`create_file app.py`))"});
}

TEST(CheckClaimsAfterWriteTest, Evidence) {
  // A reason means the reply must be held with that text, and no reason means it must pass. An
  // absent trace is not compared, so rows with neither check just that nothing was held.
  struct Case {
    const char* name;
    std::vector<CommandRecord> records;
    std::string user_text;
    std::optional<std::string> trace;
    std::optional<std::string> reason;
  };
  // The latest run after the last write decides, so a clean python run outweighs the pytest
  // failure before it. Evidence can also come from the user's own words. A leading cd is dropped
  // when a command is quoted. Deleting scratch files, a failed write and output sent to /dev/null
  // are not writes, and without a write there is nothing to hold.
  const std::vector<Case> cases = {
      {"passing tests after the write",
       {claim_write_record("create_file", "app.py"), claim_run_record("pytest -q", 0)},
       "",
       "[7] [claims] \"All tests pass\" backed by `pytest -q`",
       std::nullopt},
      {"user's own report",
       {claim_write_record("create_file", "app.py")},
       "great, it works now",
       "[7] [claims] \"All tests pass\" backed by the user's own report",
       std::nullopt},
      {"failing run names the command without cd",
       {claim_write_record("create_file", "app.py"), claim_run_record("cd app && pytest -q", 1)},
       "",
       std::nullopt,
       "`pytest -q` exited 1"},
      {"exit 0 with a traceback",
       {claim_write_record("create_file", "app.py"),
        claim_run_record("python app.py", 0, "Traceback (most recent call last):")},
       "",
       std::nullopt,
       "`python app.py` exited 0 but printed \"Traceback (most recent call last):\""},
      {"run refused",
       {claim_write_record("create_file", "app.py"),
        claim_run_record("python app.py", std::nullopt)},
       "",
       std::nullopt,
       "`python app.py` never ran"},
      {"clean run without tests backs",
       {claim_write_record("create_file", "app.py"), claim_run_record("pytest -q", 1),
        claim_run_record("python app.py", 0)},
       "",
       "[7] [claims] \"All tests pass\" backed by `python app.py`",
       std::nullopt},
      {"scratch rm is no write",
       {claim_run_record("rm /tmp/x.txt", 0), claim_run_record("rm build.log", 0)},
       "",
       std::nullopt,
       std::nullopt},
      {"rm of a source is the last write",
       {claim_run_record("rm app.py", 0)},
       "",
       std::nullopt,
       "nothing ran after your last write (`rm app.py`)"},
      {"failed write is no write",
       {claim_write_record("create_file", "app.py", false)},
       "",
       std::nullopt,
       std::nullopt},
      {"redirect writes",
       {claim_run_record("echo hi > notes.txt", 0)},
       "",
       std::nullopt,
       "nothing ran after your last write (`echo hi > notes.txt`)"},
      {"null redirect does not",
       {claim_run_record("ls 2>/dev/null", 0)},
       "",
       std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    // A flag shared between rows would be set by the first hold, and the later rows that expect
    // one would be released.
    bool held = false;
    const auto result = claims("All tests pass now.", c.records, held, c.user_text);
    if (c.reason) {
      ASSERT_TRUE(result.message) << c.name;
      // The words on both sides of the reason are part of the search, so a longer or shorter
      // reason does not match by accident.
      EXPECT_NE(result.message->find("but " + *c.reason + ", so nothing"), std::string::npos)
          << c.name << ": " << *result.message;
    } else {
      EXPECT_FALSE(result.message) << c.name;
    }
    if (c.trace) {
      EXPECT_EQ(result.trace, std::vector<std::string>{*c.trace}) << c.name;
    }
  }
}

TEST(CheckClaimsAfterWriteTest, ClaimTextAndPatterns) {
  // One write with no run after it means that any claim recognised in the text is held, so the
  // message shows exactly which words were matched.
  const std::vector<CommandRecord> records = {claim_write_record("edit_file", "a.py")};
  // The quote is just the matched words, not the sentence, and bold marks are taken out of it. The
  // last three rows make no claim: a plain statement of what was written, a request to verify, and
  // a reply that admits it still fails.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"- **Fixed** the crash", "Fixed"},
      {"I fixed the bug in a.py", "fixed the"},
      {"The page now renders.", "now renders"},
      {"Everything works correctly.", "works correctly"},
      {"I have verified that it loads.", "verified that"},
      {"Exit code 0 everywhere.", "Exit code 0"},
      {"I wrote a.py.", std::nullopt},
      {"Please verify: fixed the bug", std::nullopt},
      {"It still fails, but I fixed the import.", std::nullopt},
  };
  for (const auto& [text, claim] : cases) {
    bool held = false;
    const auto result = claims(text, records, held);
    if (!claim) {
      EXPECT_FALSE(result.message) << text;
      continue;
    }
    ASSERT_TRUE(result.message) << text;
    EXPECT_NE(result.message->find("it says \"" + *claim + "\""), std::string::npos)
        << text << ": " << *result.message;
  }
}

TEST(CheckClaimsAfterWriteTest, ShellWrites) {
  // Besides redirects and in-place edits, this covers commands that change files without naming
  // them, such as an install or a checkout. Code passed to python with -c counts as a write
  // although the text shows no change, since its effect cannot be read off the command. A quoted
  // name and a name without an extension are still targets of rm.
  for (const char* command :
       {"cat <<EOF > a", "sed -i s/a/b/ x", "mkdir out", "pip install x", "git checkout main",
        "python -c 'open(1)'", "rm app.py", "rm -f 'a.py'", "rm ab"}) {
    EXPECT_TRUE(shell_command_writes(command)) << command;
  }
  // A greater-than sign alone does not make a write: 2>&1 joins two streams and /dev/null keeps
  // nothing. An rm passes when its targets are scratch files, here a path under /tmp and names
  // ending in .log or .tmp.
  for (const char* command : {"ls -la", "pytest -q 2>&1", "cat a > /dev/null", "rm /tmp/x.txt",
                              "rm -f build.log out.tmp", "grep -r x ."}) {
    EXPECT_FALSE(shell_command_writes(command)) << command;
  }
}

TEST(CheckVerificationClaimsTest, Table) {
  // An absent trace means the summary is accepted.
  struct Case {
    const char* name;
    std::string summary;
    std::vector<CommandRecord> records;
    std::optional<std::string> trace;
  };
  // The last verification command is what counts, and it must have run, passed and not been
  // followed by a change. In the row with two edits, the cat between them is not counted, so the
  // number is 2 and the last one named is b.py. A summary that claims nothing is still rejected
  // after a failed or refused check, unless it reports the failure itself. With no check and no
  // claim there is nothing to object to.
  const std::vector<Case> cases = {
      {"no test ran",
       "All tests pass.",
       {claim_write_record("create_file", "a.py")},
       "claim check: summary claims a verified outcome but no verification command (tests, "
       "check script, lint) ran in this turn at all; finish rejected"},
      {"test refused",
       "tests pass",
       {claim_run_record("pytest -q", std::nullopt)},
       "claim check: summary claims a verified outcome but the last verification command "
       "`pytest -q` never ran (it was refused or malformed); finish rejected"},
      {"test failed",
       "tests pass",
       {claim_run_record("pytest -q", 2)},
       "claim check: summary claims a verified outcome but the last verification command "
       "`pytest -q` exited 2; finish rejected"},
      {"test passed last",
       "tests pass",
       {claim_write_record("create_file", "a.py"), claim_run_record("pytest -q", 0)},
       std::nullopt},
      {"only reads after",
       "tests pass",
       {claim_run_record("pytest -q", 0), claim_run_record("cat a.py", 0)},
       std::nullopt},
      {"two edits after",
       "tests pass",
       {claim_run_record("pytest -q", 0), claim_write_record("edit_file", "a.py"),
        claim_run_record("cat a.py", 0), claim_write_record("edit_file", "b.py")},
       "claim check: `pytest -q` passed but 2 action(s) that can change files ran after it "
       "(last: `edit_file b.py`); finish rejected"},
      {"no claim after failure",
       "Done: added the feature.",
       {claim_run_record("pytest -q", 1)},
       "claim check: last verification command `pytest -q` exited 1 but the summary reports "
       "success; finish rejected"},
      {"no claim after refusal",
       "Done.",
       {claim_run_record("pytest", std::nullopt)},
       "claim check: last verification command `pytest` was refused and never ran but the "
       "summary reports success; finish rejected"},
      {"failure reported",
       "The build still fails; see the log.",
       {claim_run_record("pytest -q", 1)},
       std::nullopt},
      {"no claim no test", "Done.", {claim_write_record("create_file", "a.py")}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto result = check_verification_claims(c.summary, c.records);
    // Both sides must agree on whether there is a rejection before either optional is read.
    ASSERT_EQ(result.has_value(), c.trace.has_value()) << c.name;
    if (result) {
      EXPECT_EQ(result->trace, *c.trace) << c.name;
    }
  }
  // The table compares just the trace, so the message for the model is checked in full here, once
  // for changes after a pass, once for no check at all and once for a failed check.
  const auto edits = check_verification_claims(
      "tests pass", {claim_run_record("pytest -q", 0), claim_write_record("edit_file", "a.py"),
                     claim_write_record("edit_file", "b.py")});
  ASSERT_TRUE(edits);
  EXPECT_EQ(edits->message,
            "\u26a0\ufe0f Your finish was rejected: `pytest -q` passed, but 2 action(s) that can "
            "change files ran after it (the last was `edit_file b.py`), so the verified state may "
            "be gone. Re-run the verification now with run_bash and finish with what it actually "
            "printed; if it no longer passes, say so in the summary.");
  // An empty list is treated like one that holds just writes: no verification command ran in this
  // turn.
  EXPECT_EQ(check_verification_claims("tests pass", {})->message,
            "\u26a0\ufe0f Your finish was rejected: the summary claims a verified result, but no "
            "verification command (tests, check script, lint) ran in this turn at all. Two "
            "options: (1) run the verification now with run_bash and finish with what it "
            "actually printed; (2) if it cannot pass, say so plainly in the summary (what failed "
            "and why) and finish. Never report a result you did not observe.");
  EXPECT_EQ(check_verification_claims("Done.", {claim_run_record("pytest", 1)})->message,
            "\u26a0\ufe0f Your finish was rejected: your last verification command `pytest` "
            "exited 1, yet the summary reports success. Either fix the problem and rerun it until "
            "it passes, or state the failure in the summary (which command, what it printed), "
            "then finish.");
}

TEST(LastCheckVerdictTest, Table) {
  using Kind = CheckVerdict::Kind;
  // One open item is enough to make the plan unfinished, which is what lets the later cases reach
  // a hold or a waiver.
  const std::vector<TodoItem> open = {{"write a.py", true}, {"test it", false}};
  // An empty plan and a plan with every item done give the same verdict, so there is nothing to
  // wait for in either case.
  EXPECT_EQ(last_check_verdict({}, "done", {}).kind, Kind::no_open_plan);
  EXPECT_EQ(last_check_verdict({{"x", true}}, "done", {}).kind, Kind::no_open_plan);
  // The ls that follows does not count against the check: a command that just reads leaves the
  // passing pytest as the last one that matters.
  EXPECT_EQ(
      last_check_verdict(open, "done", {claim_run_record("pytest", 0), claim_run_record("ls", 0)}),
      (CheckVerdict{Kind::waived, "the last command was a passing check"}));
  // An edit after the check takes the waiver away, because the passing result no longer describes
  // the files as they are.
  EXPECT_EQ(
      last_check_verdict(open, "done",
                         {claim_run_record("pytest", 0), claim_write_record("edit_file", "a.py")})
          .kind,
      Kind::hold);
  // A reply that openly reports a failure is let through with the item still open and the last
  // check failed. Holding it would press for a success that is not there.
  EXPECT_EQ(last_check_verdict(open, "I could not finish: the server is unreachable.",
                               {claim_run_record("pytest", 1)}),
            (CheckVerdict{Kind::waived, "the reply reports a failure"}));
  // With no commands and no failure reported, nothing speaks for a waiver, so the open item holds
  // the reply.
  EXPECT_EQ(last_check_verdict(open, "Here is the report.", {}).kind, Kind::hold);
}

TEST(ClaimPatternsTest, LongOneLineTextsEndWithoutCrash) {
  // A single line of 100000 characters without a match makes the pattern search all of it, and the
  // search has to end normally.
  const std::string long_text(100000, 'a');
  EXPECT_FALSE(pass_claim_pattern().matches(long_text));
  std::string words;
  while (words.size() < 100000) words += "run the tool a.b c d ";
  // The command stands at the very end of a long line, so the match limit must not be so low that
  // an ordinary long text loses a real match.
  EXPECT_TRUE(run_command_pattern().matches(words + "python x.py"));
  // Every interpreter word starts a scan to the end of the line; the match
  // limit ends the search as no match instead of letting it run on.
  std::string interpreters;
  while (interpreters.size() < 100000) interpreters += "python run the tool a.b c d ";
  // The result is discarded on purpose: either answer is acceptable, and the test is that the call
  // returns.
  static_cast<void>(run_command_pattern().matches(interpreters + "x.py"));
  bool held = false;
  // With no records there is no write to question, so even this long text gives no message.
  EXPECT_FALSE(check_claims_after_write(1, interpreters, {}, "", held, {}));
}

}  // namespace
}  // namespace kavrik
