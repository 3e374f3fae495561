/*
 * Checks the rewriting of history after the user has declined a tool call, so that a later turn
 * does not build on a false claim that the work was done. reattribute_declined_writes returns a
 * changed copy, or nothing when there is nothing to change. In an earlier turn it keeps what led
 * up to the refusal, drops the assistant's claims after it and adds a ledger line in the user
 * role; the latest turn stays as it is. The helpers build calls and expected lines so that whole
 * conversations can be compared by content.
 */
#include "kavrik_agent/history/declined_ledger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavrik {
namespace {

// The name in the brackets is not what the ledger line uses. One case below returns this same text
// for run_bash, and the line still names run_bash from the call itself.
constexpr std::string_view kDeclinedCallText =
    "[safety gate: the user declined this call (create_file notes.md)]";

// The content is empty, so each such call shows up as "" in the expected lists.
Message ledger_call(std::string name, base::Json arguments) {
  Message message = Message::assistant("");
  message.tool_calls = {ToolCall{FunctionCall{std::move(name), std::move(arguments)}, {}}};
  return message;
}

// Compares texts only; roles and tool calls need their own checks.
std::vector<std::string> ledger_contents(const std::vector<Message>& messages) {
  std::vector<std::string> texts;
  for (const Message& message : messages) texts.push_back(message.content);
  return texts;
}

std::string ledger_line(int turn, std::string_view targets) {
  return "[ledger] turn " + std::to_string(turn) + ": " + std::string(targets) +
         " was declined by the user; no file was written.";
}

// The single turn is also the latest one, so even a false claim after a refusal stays.
TEST(DeclinedLedgerTest, OneUserTurnIsNeverRewritten) {
  const std::vector<Message> messages = {
      Message::system("s"), Message::user("write notes"),
      ledger_call("create_file", {{"path", "notes.md"}}),
      Message::tool("create_file", std::string(kDeclinedCallText)),
      Message::assistant("I wrote notes.md")};
  EXPECT_FALSE(reattribute_declined_writes(messages));
}

TEST(DeclinedLedgerTest, TheClaimAfterTheDeclineBecomesALedgerLine) {
  // The tool result starts with two spaces to show that leading blanks do not hide the refusal.
  // The second user message turns the first turn into an earlier one, which makes it eligible for
  // rewriting.
  const std::vector<Message> messages = {
      Message::system("s"),
      Message::user("write notes"),
      ledger_call("create_file", {{"path", "notes.md"}}),
      Message::tool("create_file", "  " + std::string(kDeclinedCallText)),
      Message::assistant("I wrote notes.md"),
      Message::user("thanks, now read it"),
      Message::assistant("sure"),
  };
  const auto copy = reattribute_declined_writes(messages);
  ASSERT_TRUE(copy);
  EXPECT_EQ(ledger_contents(*copy),
            (std::vector<std::string>{"s", "write notes", "", "  " + std::string(kDeclinedCallText),
                                      ledger_line(1, "create_file notes.md"), "thanks, now read it",
                                      "sure"}));
  EXPECT_EQ((*copy)[4].role, Role::User);
  // The declined call must keep its tool calls, since the result after it answers them.
  EXPECT_EQ((*copy)[2].tool_calls, messages[2].tool_calls);
}

TEST(DeclinedLedgerTest, Cases) {
  // Here kept lists the expected texts of the tested turn alone; the system message and the
  // closing "t2" are added in the loop.
  struct Case {
    const char* name;
    std::vector<Message> turn;
    std::vector<std::string> kept;
  };
  // This wording lacks "this call", so the ledger line speaks of "a write" instead of naming
  // run_bash.
  const std::string declined_other = "[safety gate: the user declined the change]";
  // Repeated targets are named once and different ones are joined with ", then ". For run_bash the
  // numeric path is passed over and the command is used: " ls " loses its trailing blank but keeps
  // the leading one, hence two spaces. finish goes together with its result, so no result is left
  // without a call. The warning note is dropped and does not start a new turn, while the system
  // note and the read_file pair stay, with the ledger line placed after them.
  const std::vector<Case> cases = {
      {"a decline without this call names a write",
       {Message::user("t1"), ledger_call("run_bash", {{"command", "rm x"}}),
        Message::tool("run_bash", declined_other), Message::assistant("done")},
       {"t1", "", declined_other, ledger_line(1, "a write")}},
      {"two declines of one call are named once",
       {Message::user("t1"), ledger_call("create_file", {{"path", "notes.md"}}),
        Message::tool("create_file", std::string(kDeclinedCallText)),
        ledger_call("create_file", {{"path", "notes.md"}}),
        Message::tool("create_file", std::string(kDeclinedCallText)),
        ledger_call("run_bash", {{"command", " ls "}, {"path", 3}}),
        Message::tool("run_bash", std::string(kDeclinedCallText))},
       {"t1", "", std::string(kDeclinedCallText), "", std::string(kDeclinedCallText), "",
        std::string(kDeclinedCallText), ledger_line(1, "create_file notes.md, then run_bash  ls")}},
      {"a finish call after the decline goes with its result",
       {Message::user("t1"), ledger_call("create_file", {{"path", "notes.md"}}),
        Message::tool("create_file", std::string(kDeclinedCallText)),
        ledger_call("finish", {{"summary", "wrote it"}}), Message::tool("finish", "finished")},
       {"t1", "", std::string(kDeclinedCallText), ledger_line(1, "create_file notes.md")}},
      {"a later note in the turn is dropped, other calls stay",
       {Message::user("t1"), ledger_call("create_file", {{"path", "notes.md"}}),
        Message::tool("create_file", std::string(kDeclinedCallText)),
        Message::user("\u26A0\uFE0F check the file"), Message::system("sys note"),
        ledger_call("read_file", {{"path", "notes.md"}}), Message::tool("read_file", "missing")},
       {"t1", "", std::string(kDeclinedCallText), "sys note", "", "missing",
        ledger_line(1, "create_file notes.md")}},
      {"a call without a named target is named alone",
       {Message::user("t1"), ledger_call("todo", {{"items", "x"}}),
        Message::tool("todo", std::string(kDeclinedCallText))},
       {"t1", "", std::string(kDeclinedCallText), ledger_line(1, "todo")}},
  };
  for (const Case& c : cases) {
    std::vector<Message> messages = {Message::system("s")};
    messages.insert(messages.end(), c.turn.begin(), c.turn.end());
    // Without this further user message the tested turn would be the latest one and nothing would
    // be rewritten.
    messages.push_back(Message::user("t2"));
    const auto copy = reattribute_declined_writes(messages);
    ASSERT_TRUE(copy) << c.name;
    std::vector<std::string> expected = {"s"};
    expected.insert(expected.end(), c.kept.begin(), c.kept.end());
    expected.push_back("t2");
    EXPECT_EQ(ledger_contents(*copy), expected) << c.name;
  }
}

// Turns are counted from the first user message even if they are unchanged, so the refusal after
// "t2" is reported as turn 2. The one after "t3" is in the latest turn, so "claimed again"
// remains.
TEST(DeclinedLedgerTest, TurnsWithoutADeclineStayAndAreNumbered) {
  const std::vector<Message> messages = {
      Message::user("t1"),
      Message::assistant("a1"),
      Message::user("t2"),
      ledger_call("create_file", {{"path", "b.md"}}),
      Message::tool("create_file", "[safety gate: the user declined this call]"),
      Message::assistant("claimed"),
      Message::user("t3"),
      ledger_call("create_file", {{"path", "c.md"}}),
      Message::tool("create_file", "[safety gate: the user declined this call]"),
      Message::assistant("claimed again"),
  };
  const auto copy = reattribute_declined_writes(messages);
  ASSERT_TRUE(copy);
  EXPECT_EQ(
      ledger_contents(*copy),
      (std::vector<std::string>{"t1", "a1", "t2", "", "[safety gate: the user declined this call]",
                                ledger_line(2, "create_file b.md"), "t3", "",
                                "[safety gate: the user declined this call]", "claimed again"}));
  // Two turns without a refusal give no copy, so the caller can go on using the original.
  const std::vector<Message> clean = {Message::user("t1"), Message::assistant("a"),
                                      Message::user("t2")};
  EXPECT_FALSE(reattribute_declined_writes(clean));
  // A decline in the latest turn alone leaves the conversation as it is.
  const std::vector<Message> latest(messages.begin() + 6, messages.end());
  // "t3" sits at index 6 of messages, so latest[0] to latest[2] are that user message, its call
  // and the refusal.
  EXPECT_FALSE(reattribute_declined_writes(
      {Message::user("t1"), Message::assistant("a1"), latest[0], latest[1], latest[2]}));
}

}  // namespace
}  // namespace kavrik
