/*
 * Tests how a corrector's reply to a failing call is turned into a verdict, and how the closing
 * message is worded when no fix is possible. A reply is read either as a proposed call, given in
 * structured form or as JSON in a code block, or as plain text that may give up. A proposed call
 * is compared with the failing one and ends up corrected, the same or rejected. The message tests
 * then check the exact text built from the call, the failure count, the reason and any missing
 * file names.
 */
#include "kavrik_agent/guards/corrector_verdict.h"

#include <string>

#include <gtest/gtest.h>

namespace kavrik {
namespace {

// The call that failed. Proposals are measured against its name and arguments, so the tests below
// depend on this exact command.
const FunctionCall kFailing{"run_bash", base::Json{{"command", "python fetch.py"}}};

Message corrector_reply(std::string content) { return Message::assistant(std::move(content)); }

// When the reply opens with GIVE UP, the reason is the rest of that line without the colon or
// dash: "  GIVE UP - no network\nmore text" gives "no network". When the surrender is phrased
// inside a sentence, the whole line holding it is kept, even if it is not the first. Text with no
// such sign, or only blanks, gives nothing and an empty reason.
TEST(InterpretCorrectorReplyTest, TextReplies) {
  struct Case {
    const char* content;
    CorrectorVerdict::Kind kind;
    const char* reason;
  };
  const Case cases[] = {
      {"GIVE UP: the server is down", CorrectorVerdict::Kind::give_up, "the server is down"},
      {"  GIVE UP - no network\nmore text", CorrectorVerdict::Kind::give_up, "no network"},
      {"I looked.\nWe must give up: missing key\nbye", CorrectorVerdict::Kind::give_up,
       "We must give up: missing key"},
      {"I cannot reach it, the host is unreachable.", CorrectorVerdict::Kind::give_up,
       "I cannot reach it, the host is unreachable."},
      {"This is an Environmental issue.\nSecond line", CorrectorVerdict::Kind::give_up,
       "This is an Environmental issue."},
      {"Try again later.", CorrectorVerdict::Kind::nothing, ""},
      {"   ", CorrectorVerdict::Kind::nothing, ""},
      {"", CorrectorVerdict::Kind::nothing, ""},
  };
  for (const Case& c : cases) {
    const CorrectorVerdict verdict =
        interpret_corrector_reply(corrector_reply(c.content), kFailing);
    EXPECT_EQ(verdict.kind, c.kind) << c.content;
    EXPECT_EQ(verdict.reason, c.reason) << c.content;
  }
}

// A tool call outweighs the words beside it: the text says GIVE UP, yet the verdict is a
// correction. The text still supplies the reason, with the prefix removed and only the first line
// kept.
TEST(InterpretCorrectorReplyTest, StructuredCallIsJudged) {
  Message message = corrector_reply("GIVE UP: use python3\nthen it works");
  message.tool_calls.push_back(
      ToolCall{FunctionCall{"run_bash", base::Json{{"command", "python3 fetch.py"}}}, {}});
  const CorrectorVerdict verdict = interpret_corrector_reply(message, kFailing);
  // ASSERT stops here on a wrong kind, since the correction fields checked next have meaning only
  // for this one.
  ASSERT_EQ(verdict.kind, CorrectorVerdict::Kind::correction);
  EXPECT_EQ(verdict.correction.kind, CorrectionVerdict::Kind::corrected);
  EXPECT_EQ(verdict.correction.name, "run_bash");
  EXPECT_EQ(verdict.correction.arguments, (base::Json{{"command", "python3 fetch.py"}}));
  EXPECT_EQ(verdict.correction.reason, "use python3");

  // Repeating the failing call with equal name and arguments is reported as such, so it can be
  // told apart from a real fix.
  Message same = corrector_reply("");
  same.tool_calls.push_back(ToolCall{kFailing, {}});
  EXPECT_EQ(interpret_corrector_reply(same, kFailing).correction.kind,
            CorrectionVerdict::Kind::same_call);

  // Reading a file cannot alter what run_bash does, so the proposal is rejected, and the message
  // names both tools.
  Message reading = corrector_reply("");
  reading.tool_calls.push_back(ToolCall{FunctionCall{"read_file", {{"path", "x"}}}, {}});
  const CorrectorVerdict rejected = interpret_corrector_reply(reading, kFailing);
  EXPECT_EQ(rejected.correction.kind, CorrectionVerdict::Kind::rejected);
  EXPECT_EQ(rejected.correction.message,
            "no corrected call was found; the corrector only proposed read_file, which cannot "
            "change the outcome of run_bash");
}

// No structured call is attached here. The fenced JSON with "name" and "arguments" must be found
// in the text and judged exactly as a structured call would be.
TEST(InterpretCorrectorReplyTest, CallWrittenAsACodeBlock) {
  const CorrectorVerdict verdict = interpret_corrector_reply(
      corrector_reply("Run this instead:\n```json\n{\"name\": \"run_bash\", \"arguments\": "
                      "{\"command\": \"python3 fetch.py\"}}\n```"),
      kFailing);
  ASSERT_EQ(verdict.kind, CorrectorVerdict::Kind::correction);
  EXPECT_EQ(verdict.correction.kind, CorrectionVerdict::Kind::corrected);
  EXPECT_EQ(verdict.correction.arguments, (base::Json{{"command", "python3 fetch.py"}}));
}

// Both variants share the same opening and the same last sentence. Names of missing files add a
// passage between them; its example uses the first name, data.csv, together with the reason.
TEST(CorrectorVerdictTextTest, WithoutAndWithMissingNames) {
  const base::Json args{{"path", "data.csv"}};
  const std::string head =
      "\u26a0\ufe0f Corrector verdict: `read_file {\"path\":\"data.csv\"}` has failed 3 times with "
      "the same error and cannot be fixed from here (file is missing). Do NOT run it again "
      "(identical calls are now blocked) and do NOT create the missing input yourself: an "
      "invented file is worse than none. Honest exit: (1) write the deliverable the task asks "
      "for, stating plainly which step failed and the error; (2) call finish with a summary that "
      "says the same.";
  EXPECT_EQ(corrector_verdict_text("read_file", args, 3, "file is missing", {}),
            head + " Steps that failed stay unticked in the plan; that is fine.");
  EXPECT_EQ(
      corrector_verdict_text("read_file", args, 3, "file is missing", {"data.csv", "raw.json"}),
      head +
          " The task names data.csv, raw.json and they do not exist: say so by name in the "
          "deliverable and in the summary (for example \"data.csv: could not be produced, "
          "file is missing\"). Steps that failed stay unticked in the plan; that is fine.");
}

// Two limits apply. The arguments are cut to 120 bytes of compact JSON: 12 for the opening
// {"command":" and then 108 of the 300 x's. The reason is cut to 80 characters only where it is
// repeated in the example.
TEST(CorrectorVerdictTextTest, LongArgumentsAndReasonAreCut) {
  const base::Json args{{"command", std::string(300, 'x')}};
  const std::string reason(100, 'r');
  const std::string text = corrector_verdict_text("run_bash", args, 2, reason, {"out.md"});
  const std::string compact = base::dumpCompact(args).substr(0, 120);
  EXPECT_NE(text.find("`run_bash " + compact + "` has failed 2 times"), std::string::npos);
  // The closing quote right after 80 r's proves that the cut is exact and adds no ellipsis.
  EXPECT_NE(text.find("out.md: could not be produced, " + std::string(80, 'r') + "\")."),
            std::string::npos);
  // In the opening sentence the same 100-character reason must appear in full.
  EXPECT_NE(text.find("(" + reason + ")"), std::string::npos);
}

}  // namespace
}  // namespace kavrik
