/*
 * Pins the note that tells a model about the host app's tools, the search for tool mentions in a
 * user's text, and the test for names that look like writing. The note and the search both work on
 * a HostTools value, which four_tools builds by hand instead of going through server selection.
 * Expected texts are compared in full, so any change of wording has to be made here as well.
 */
#include "kavrik_tools/tools/host_tools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavrik {
namespace {

// Names and labels belong together by index. The definitions stay empty even when inlined is true,
// so the functions tested here must get by with names, labels and the flag.
HostTools four_tools(bool inlined) {
  return HostTools{{"app.send_invoice", "app.weekly_report", "app.sync", "crm.add_contact"},
                   {"Send invoice", "Weekly report", "Sync", "add contact"},
                   {},
                   inlined};
}

// No tools means no note at all (nullopt), not an empty string.
TEST(HostToolsNoteTest, NoHostToolsNoNote) {
  EXPECT_EQ(host_tools_note(HostTools{}), std::nullopt);
  EXPECT_TRUE(find_host_mentions(HostTools{}, "send invoice").empty());
}

// The item list is the same in both notes and keeps the given order. Only the instructions differ:
// inlined tools are called directly, the others through mcp_call with the name split at the dot.
TEST(HostToolsNoteTest, InlinedAndOverTheCap) {
  const std::string items =
      "app.send_invoice (Send invoice), app.weekly_report (Weekly report), app.sync (Sync), "
      "crm.add_contact (add contact)";
  EXPECT_EQ(host_tools_note(four_tools(true)),
            "HOST TOOLS: the app you are running in gave you its own tools: " + items +
                ". They are in your tool list: call them directly (no enable_tools) whenever the "
                "user asks for one of the app's automations, by its name or in their own words, "
                "or asks what one returned. Report what the tool returned.");
  EXPECT_EQ(host_tools_note(four_tools(false)),
            "HOST TOOLS: the app you are running in has its own tools: " + items +
                ". To run one, call mcp_call with server and tool (the parts before and after the "
                "dot) and its arguments, whenever the user asks for one of the app's automations, "
                "by its name or in their own words, or asks what one returned.");
}

// Labels match as whole words in sequence, ignoring case and punctuation. "resend invoices"
// contains the letters of "send invoice" but gives no hit. The one-word label Sync is too common
// to count alone and needs its server name in front. Hits come in tool order, not in the order of
// the text.
TEST(HostMentionsTest, Table) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string text;
    Pairs mentions;
  };
  const std::vector<Case> cases = {
      {"Please SEND-INVOICE now!", {{"app.send_invoice", "Send invoice"}}},
      {"run the weekly report and send invoice",
       {{"app.send_invoice", "Send invoice"}, {"app.weekly_report", "Weekly report"}}},
      {"resend invoices", {}},
      {"sync please", {}},
      {"run app sync please", {{"app.sync", "Sync"}}},
      {"run app.sync", {{"app.sync", "Sync"}}},
      {"invoice send", {}},
      {"Add contact Grüße", {{"crm.add_contact", "add contact"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_host_mentions(four_tools(true), c.text), c.mentions) << c.text;
  }
}

// Anything that is not a letter or digit, the underscore included, becomes a single blank between
// words, with none left at the ends. Lower-casing covers non-ASCII letters: "ÄRGER_über" gives
// "ärger über".
TEST(HostMentionsTest, MentionWords) {
  EXPECT_EQ(mention_words("Hello, Big-World!"), "hello big world");
  EXPECT_EQ(mention_words("  ÄRGER_über 42 "), "ärger über 42");
  EXPECT_EQ(mention_words("...!"), "");
}

// The verb must follow the first dot and be followed by an underscore. In srv.add_item.x the last
// dot would leave only "x", and create_.list has its verb on the server side.
TEST(WriteLikeToolTest, Table) {
  EXPECT_TRUE(is_write_like_tool("app.generate_report"));
  EXPECT_TRUE(is_write_like_tool("srv.add_item.x"));
  EXPECT_FALSE(is_write_like_tool("app.generate"));
  EXPECT_FALSE(is_write_like_tool("app.generatereport"));
  EXPECT_FALSE(is_write_like_tool("create_file"));
  EXPECT_FALSE(is_write_like_tool("create_.list"));
}

}  // namespace
}  // namespace kavrik
