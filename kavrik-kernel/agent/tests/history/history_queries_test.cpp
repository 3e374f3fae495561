/*
 * Covers the small queries and texts that an agent needs from its message history. The user-text
 * queries share one distinction, between what the user wrote and notes injected in the user role,
 * but they differ on summaries and blank messages, so they are not interchangeable. The remaining
 * tests deal with replies that hold only thinking, fixed notes, dropping images, finding a backup
 * file and comparing plans.
 */
#include "kavrik_agent/history/history_queries.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <base/testing/temp_dir.h>

namespace kavrik {
namespace {

// The summary counts as user text for last_user_text alone; the clipped query and
// real_user_messages skip it. The "Hint:" message, although newer, is skipped by all three.
TEST(HistoryQueriesTest, SummaryCountsOnlyForLastUserText) {
  const std::vector<Message> conversation = {
      Message::system("sys"), Message::user("[Earlier context summary]\nwe built x"),
      Message::assistant("ok"), Message::user("Hint: \"A\" is the app's automation a.b")};
  EXPECT_EQ(last_user_text(conversation), "[Earlier context summary]\nwe built x");
  EXPECT_EQ(last_user_text_clipped(conversation, 100), "");
  EXPECT_TRUE(real_user_messages(conversation).empty());
}

TEST(HistoryQueriesTest, UserWrittenMessages) {
  const std::vector<Message> conversation = {
      Message::user("  first  "), Message::user("\u26A0\uFE0F note"),
      Message::user("second "),   Message::tool("run_bash", "out"),
      Message::user("   "),       Message::user("Continue: go")};
  // Messages come back untrimmed and blank ones are kept. The results are views into the
  // conversation, so it must outlive them.
  EXPECT_EQ(real_user_messages(conversation),
            (std::vector<std::string_view>{"  first  ", "second ", "   "}));
  EXPECT_EQ(last_user_text(conversation), "   ");
  // The clipped query passes over the blank message and trims, so it gives "second" where
  // last_user_text gives three spaces.
  EXPECT_EQ(last_user_text_clipped(conversation, 100), "second");
  EXPECT_EQ(last_user_text({}), "");
}

TEST(HistoryQueriesTest, ClippingKeepsBothEnds) {
  // Eleven characters exceed the limit of 10, so half the limit is kept from each end and the "f"
  // is lost. The marker comes on top, so the result can be longer than the limit.
  EXPECT_EQ(last_user_text_clipped({Message::user("abcdefghijk")}, 10),
            "abcde\n...(omitted)...\nghijk");
  EXPECT_EQ(last_user_text_clipped({Message::user("abcdefghij")}, 10), "abcdefghij");
  // The limit counts characters, not bytes: each é takes two bytes in UTF-8, and cutting by bytes
  // could split one.
  EXPECT_EQ(last_user_text_clipped({Message::user("ééééééééééé")}, 10),
            "ééééé\n...(omitted)...\nééééé");
}

TEST(HistoryQueriesTest, ReplyEmptyAfterThink) {
  struct Case {
    std::string reply;
    bool empty;
  };
  // An unclosed block swallows the rest of the reply, a lone closing tag counts as nothing, and
  // tag case is ignored. Text before or after a block makes the reply non-empty.
  const std::vector<Case> cases = {
      {"<think>plan</think>", true},
      {"  <THINK>never closed", true},
      {"<think>a</think>\nAnswer", false},
      {"</think>", true},
      {"", true},
      {"Answer <think>", false},
      {"<think>a</THINK>  ", true},
      {"<think>a</think><think>b", false},
  };
  for (const Case& c : cases) EXPECT_EQ(reply_is_empty_after_think(c.reply), c.empty) << c.reply;
}

TEST(HistoryQueriesTest, Notes) {
  // The path is printed as given: the ".." is not resolved, and the folder does not need to exist.
  EXPECT_EQ(workdir_note("/nonexistent/x/../y"),
            "Your working directory (absolute path) is /nonexistent/x/../y. Any file you write "
            "goes inside it; prefer relative paths (e.g. create_file(path=\"options.md\")).");
  // The third argument chooses the wording: true for a stop partway through the reply, false for
  // one before the first token, where the prompt size is given as well.
  const std::string mid = stream_timeout_note("qwen3:8b", 240, true, 0);
  EXPECT_TRUE(
      mid.starts_with("\n\n\u23F1 Stopped: qwen3:8b sent nothing for 240 s, partway "
                      "through its reply. A large tool call"));
  EXPECT_TRUE(mid.ends_with("The work so far is kept: a follow-up carries on from here."));
  const std::string first = stream_timeout_note("m", 5, false, 1234);
  EXPECT_NE(first.find("s, before its first token. The prompt (~1234 tokens) is processed"),
            std::string::npos);
  EXPECT_EQ(kImageNote.size(), 167u);
}

TEST(HistoryQueriesTest, RemoveImagesNotesTheLatestMessageOnly) {
  std::vector<Message> conversation = {Message::user("a"), Message::user("b"),
                                       Message::assistant("c"), Message::user("d")};
  conversation[0].images = {"x", "y"};
  conversation[1].images = {"z"};
  conversation[3].images = {"w"};
  // The limit of 3 excludes index 3, so its image stays. Two images from message 0 and one from
  // message 1 make 3, and only message 1, the later of the two, gets the note.
  EXPECT_EQ(remove_images_with_note(conversation, 3, kImageNote), 3u);
  EXPECT_EQ(conversation[0].content, "a");
  EXPECT_EQ(conversation[1].content, "b" + std::string(kImageNote));
  EXPECT_TRUE(conversation[0].images.empty());
  EXPECT_EQ(conversation[3].images.size(), 1u);
  // A second pass finds no images, returns 0 and must not append the note again.
  EXPECT_EQ(remove_images_with_note(conversation, 3, kImageNote), 0u);
  EXPECT_EQ(conversation[1].content, "b" + std::string(kImageNote));
}

TEST(HistoryQueriesTest, FirstBackupName) {
  base::testing::TempDir dir;
  EXPECT_EQ(first_backup_name(dir.path()), std::nullopt);
  // "b.py.bak" is created before "a.py.bak" to show that the name decides, not the order of
  // creation. "c.bak" and "x.py" lack the full ".py.bak" ending.
  for (const char* name : {"b.py.bak", "a.py.bak", "c.bak", "x.py"}) {
    std::ofstream(dir.path() / name) << "x";
  }
  EXPECT_EQ(first_backup_name(dir.path()), "a.py.bak");
  // A name made of the ending alone also counts, and it sorts first because "." comes before "a".
  std::ofstream(dir.path() / ".py.bak") << "x";
  EXPECT_EQ(first_backup_name(dir.path()), ".py.bak");
  // A missing folder gives the same empty result as a folder without backups, not an exception.
  EXPECT_EQ(first_backup_name(dir.path() / "missing"), std::nullopt);
}

TEST(HistoryQueriesTest, PlainMessagesAndPlans) {
  const Message tool = tool_text_message("out");
  EXPECT_EQ(tool.role, Role::Tool);
  EXPECT_EQ(tool.tool_name, std::nullopt);
  EXPECT_EQ(user_text_message("hi"), Message::user("hi"));
  // Plans are the same only if both the text and the flag of their steps agree; the two checks
  // below change one of them each.
  EXPECT_TRUE(same_plan({{"a", true}, {"b", false}}, {{"a", true}, {"b", false}}));
  EXPECT_FALSE(same_plan({{"a", true}}, {{"a", false}}));
  EXPECT_FALSE(same_plan({{"a", true}}, {{"b", true}}));
}

}  // namespace
}  // namespace kavrik
