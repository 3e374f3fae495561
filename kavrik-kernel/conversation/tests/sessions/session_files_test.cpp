/*
 * Checks the files a session keeps side by side: the current messages as a pretty array, a
 * transcript that only grows by one line per message, a meta object, and a copy of the plan. A
 * save passes the messages through a cursor, whose count decides which of them are new to the
 * transcript; the count is also stored in the meta, so that a fresh cursor can go on from there.
 * Further tests cover unreadable files, refused names, the atomic JSON write underneath, and the
 * temporaries that an interrupted write leaves behind.
 */
#include "kavrik_conversation/sessions/session_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <base/files.h>
#include <base/log.h>
#include <base/testing/temp_dir.h>

#include "kavrik_conversation/sessions/json_file.h"

namespace kavrik {
namespace {

namespace fs = std::filesystem;

// Returns a visible marker for an unreadable file, so a failed comparison prints it and no empty
// result is dereferenced.
std::string read_session_file(const fs::path& path) {
  auto text = base::readFile(path);
  return text ? *text : std::string("<missing>");
}

// Counts line breaks, which equals the number of messages because each transcript line ends in
// one. An unreadable file counts as 0.
std::size_t line_count(const fs::path& path) {
  const std::string text = read_session_file(path);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

Message assistant_calling_tool(std::string name) {
  Message message = Message::assistant("");
  message.tool_calls.push_back(ToolCall{FunctionCall{std::move(name), {{"a", 1}}}, std::nullopt});
  return message;
}

// The cursor is a member, so the saves within one test continue each other as those of one running
// agent would. folder_ and save_ use home_ in their initialisers and must stay below it.
class SessionFilesTest : public ::testing::Test {
 protected:
  base::testing::TempDir home_;
  fs::path folder_ = sessions_dir(home_.path());
  base::ManualClock clock_;
  TranscriptCursor cursor_;
  // The caller names the call that ends a task.
  SessionSave save_{"", home_.path() / "work", "coding", std::nullopt,
                    [](const ToolCall& call) { return call.function.name == "finish"; }};

  void save(const std::vector<Message>& messages, std::optional<std::string> name = "s1") {
    save_session_state(folder_, name, messages, save_, cursor_, clock_);
  }
};

TEST_F(SessionFilesTest, FirstSaveWritesEveryFile) {
  std::vector<Message> messages = {Message::system("sys"), Message::user("hello"),
                                   Message::assistant("hi")};
  messages[1].images = {"aW1n"};
  save(messages);
  EXPECT_EQ(line_count(folder_ / "s1.transcript.jsonl"), 3u);
  // Images are left out of the transcript but kept in s1.json, which is why the loaded messages
  // still equal the saved ones.
  EXPECT_EQ(read_session_file(folder_ / "s1.transcript.jsonl").find("images"), std::string::npos);
  const base::Json meta = read_session_meta(folder_, "s1");
  EXPECT_EQ(meta["transcript_next"], 3);
  EXPECT_EQ(meta["msgs"], 3);
  EXPECT_EQ(meta["task"], "hello");
  EXPECT_EQ(meta["status"], "running");
  EXPECT_EQ(meta["policy"], "coding");
  EXPECT_EQ(meta["workdir"], "");
  EXPECT_EQ(meta["updated"], base::formatLocal(clock_.now(), "%Y-%m-%d %H:%M"));
  std::vector<std::string> keys;
  for (const auto& item : meta.items()) keys.push_back(item.key());
  // The key order is part of what is checked, as the meta is written in this sequence.
  EXPECT_EQ(keys, (std::vector<std::string>{"transcript_next", "updated", "task", "status", "msgs",
                                            "policy", "workdir"}));
  EXPECT_EQ(read_session_file(folder_ / "s1.json"), pretty_json_text(messages_to_json(messages)));
  EXPECT_EQ(load_session_messages(folder_, "s1"), messages);
  EXPECT_EQ(read_session_policy(folder_, "s1"), "coding");
}

TEST_F(SessionFilesTest, LaterSavesAppendOnlyNewMessages) {
  std::vector<Message> messages = {Message::system("sys"), Message::user("a"),
                                   Message::assistant("b")};
  save(messages);
  messages.push_back(Message::user("c"));
  messages.push_back(assistant_calling_tool("finish"));
  save(messages);
  EXPECT_EQ(line_count(folder_ / "s1.transcript.jsonl"), 5u);
  EXPECT_EQ(read_session_meta(folder_, "s1")["status"], "done");
  // With the meta gone, the cursor in memory still knows that all five messages are written, so no
  // line is added. transcript_next is stored along with an append, so this save does not bring it
  // back.
  fs::remove(folder_ / "s1.meta.json");
  save(messages);
  EXPECT_EQ(line_count(folder_ / "s1.transcript.jsonl"), 5u);
  EXPECT_FALSE(read_session_meta(folder_, "s1").contains("transcript_next"));
}

TEST_F(SessionFilesTest, TwoCursorsAppendToOneTranscript) {
  std::vector<Message> messages = {Message::user("a"), Message::assistant("b")};
  // Trace: cursor_ writes a and b and stands at 2. The other cursor is new, reads 2 from the meta
  // and writes c. cursor_ still stands at 2, so it writes c again and then d. That makes 2 + 1 + 2
  // = 5 lines, while transcript_next ends at 4, the length of the list.
  TranscriptCursor other;
  append_session_transcript(cursor_, folder_, "s1", messages);
  messages.push_back(Message::user("c"));
  append_session_transcript(other, folder_, "s1", messages);
  messages.push_back(Message::assistant("d"));
  append_session_transcript(cursor_, folder_, "s1", messages);
  // Each cursor follows its own count: the second agent's message is in the
  // file once from each, and every line is one whole message.
  const std::string text = read_session_file(folder_ / "s1.transcript.jsonl");
  EXPECT_EQ(line_count(folder_ / "s1.transcript.jsonl"), 5u);
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    EXPECT_TRUE(message_from_json_text(std::string_view(text).substr(start, end - start)));
    start = end + 1;
  }
  EXPECT_EQ(read_session_meta(folder_, "s1")["transcript_next"], 4);
}

TEST_F(SessionFilesTest, CursorResumesFromMetaAndLineCount) {
  struct Case {
    base::Json meta;
    std::size_t lines;
    std::size_t messages;
    std::size_t appended;
  };
  // In each row, writing starts at the largest recorded count that does not exceed the number of
  // messages. With msgs 4 and 6 lines, 5 messages start at 4, while 7 messages start at 6; both
  // append one. A transcript_next of 10 is too large for 9 messages, so the 7 lines decide and two
  // are appended.
  const std::vector<Case> cases = {
      {{{"msgs", 4}}, 6, 5, 1},
      {{{"msgs", 4}}, 6, 7, 1},
      {{{"transcript_next", 10}}, 7, 9, 2},
      {base::Json::object(), 2, 3, 1},
  };
  for (const Case& c : cases) {
    base::testing::TempDir home;
    const fs::path folder = sessions_dir(home.path());
    fs::create_directories(folder);
    // Blank lines are enough, because only their number matters for resuming.
    std::ofstream(folder / "s.transcript.jsonl") << std::string(c.lines, '\n');
    ASSERT_TRUE(write_json_atomic(folder / "s.meta.json", c.meta));
    TranscriptCursor cursor;
    append_session_transcript(cursor, folder, "s",
                              std::vector<Message>(c.messages, Message::user("x")));
    EXPECT_EQ(line_count(folder / "s.transcript.jsonl"), c.lines + c.appended) << c.meta;
    EXPECT_EQ(cursor.next, c.messages);
  }
}

TEST_F(SessionFilesTest, ContextResetWritesTheNewUserMessageOnce) {
  std::vector<Message> messages = {Message::system("s"), Message::user("a"),
                                   Message::assistant("b")};
  append_session_transcript(cursor_, folder_, "s1", messages);
  messages = {Message::system("s"), Message::user("fresh")};
  // The new list is shorter than the cursor's count of 3, so that count alone would append
  // nothing. The flag makes the next append write the new user message without repeating the
  // system one: 3 + 1 = 4 lines. It is then cleared and the count becomes 2, so the second call
  // adds nothing.
  cursor_.reset_pending = true;
  append_session_transcript(cursor_, folder_, "s1", messages);
  append_session_transcript(cursor_, folder_, "s1", messages);
  EXPECT_EQ(line_count(folder_ / "s1.transcript.jsonl"), 4u);
  EXPECT_FALSE(cursor_.reset_pending);
  EXPECT_EQ(read_session_meta(folder_, "s1")["transcript_next"], 2);
}

TEST_F(SessionFilesTest, TaskStatusPlanAndWorkdir) {
  const std::string long_text(300, 'x');
  save_.status = "done";
  save_.workdir = "rel/dir";
  // An output stream does not create folders, so the work folder must exist before the plan is
  // written.
  fs::create_directories(save_.work_folder);
  std::ofstream(save_.work_folder / "todo.json") << "[{\"item\":\"a\",\"done\":false}]";
  save({Message::user(long_text)});
  base::Json meta = read_session_meta(folder_, "s1");
  // The task is the user's text cut to 200 characters; a list without a user message, as in the
  // second save, gives an empty task.
  EXPECT_EQ(meta["task"], std::string(200, 'x'));
  EXPECT_EQ(meta["status"], "done");
  // A relative workdir is stored as an absolute path under the current folder, whereas an empty
  // one stays empty.
  EXPECT_EQ(meta["workdir"], (fs::current_path() / "rel/dir").string());
  EXPECT_EQ(read_session_file(folder_ / "s1.todo.json"), "[{\"item\":\"a\",\"done\":false}]");
  fs::remove(save_.work_folder / "todo.json");
  save({Message::system("only")});
  EXPECT_FALSE(fs::exists(folder_ / "s1.todo.json"));
  EXPECT_EQ(read_session_meta(folder_, "s1")["task"], "");
}

TEST_F(SessionFilesTest, BadFilesReadAsNothingWithAWarning) {
  fs::create_directories(folder_);
  // Three ways to be unreadable: an array cut short, a role that is a number, and a meta that is
  // valid JSON but not an object.
  std::ofstream(folder_ / "s1.json") << "[{\"role\":\"user\",\"content\":\"a\"";
  std::ofstream(folder_ / "s2.json") << "[{\"role\":5}]";
  std::ofstream(folder_ / "s1.meta.json") << "[1, 2]";
  base::LogCapture capture;
  EXPECT_EQ(load_session_messages(folder_, "s1"), std::nullopt);
  EXPECT_EQ(load_session_messages(folder_, "s2"), std::nullopt);
  EXPECT_EQ(load_session_messages(folder_, "missing"), std::nullopt);
  EXPECT_EQ(read_session_meta(folder_, "s1"), base::Json::object());
  EXPECT_TRUE(capture.contains("kavrik.sessions", (folder_ / "s1.json").string()));
  EXPECT_TRUE(capture.contains("kavrik.sessions", (folder_ / "s2.json").string()));
  EXPECT_TRUE(capture.contains("kavrik.sessions", (folder_ / "s1.meta.json").string()));
  // Updating a bad meta starts from an empty object, so the file holds only the new key afterwards
  // and reading the policy finds none.
  update_session_meta(folder_, "s1", {{"msgs", 1}});
  EXPECT_EQ(read_session_file(folder_ / "s1.meta.json"), "{\n  \"msgs\": 1\n}");
  EXPECT_EQ(read_session_policy(folder_, "s1"), std::nullopt);
}

TEST_F(SessionFilesTest, NamesOutsideTheFolderAreRefused) {
  for (const std::string& name :
       std::vector<std::string>{"../x", "a/b", "a\\b", ".", "..", std::string("a\0b", 3), ""}) {
    EXPECT_FALSE(is_valid_session_name(name)) << name;
    save({Message::user("a")}, name);
    update_session_meta(folder_, name, {{"x", 1}});
    EXPECT_EQ(load_session_messages(folder_, name), std::nullopt);
  }
  EXPECT_FALSE(fs::exists(home_.path() / "x.json"));
  // A refused name stops the save before anything is created, even the folder itself. Dots inside
  // a name are fine, as the next line shows.
  EXPECT_FALSE(fs::exists(folder_));
  EXPECT_TRUE(is_valid_session_name("chat-2025.03"));
}

TEST(SaveMessagesFileTest, TextIsThePrettyArray) {
  Message calling = assistant_calling_tool("run_bash");
  calling.thinking = "line\none";
  calling.images = {"aW1n"};
  // The direct writer must give the same bytes as dumping the full JSON value, here for an empty
  // list, for text that needs escaping, and for messages with calls, thinking and images.
  const std::vector<std::vector<Message>> cases = {
      {}, {Message::user("a\nb \"q\"")}, {Message::system("s"), calling, Message::tool("x", "")}};
  for (const std::vector<Message>& messages : cases) {
    EXPECT_EQ(pretty_messages_text(messages), pretty_json_text(messages_to_json(messages)));
  }
}

TEST(ParseMessageListTest, OnlyOneArray) {
  // Blank space around the array is allowed. Another top-level value, text after the array or a
  // repeated key makes the whole text fail.
  EXPECT_EQ(parse_message_list(" [] \n"), std::vector<Message>{});
  EXPECT_FALSE(parse_message_list("{\"role\":\"user\"}"));
  EXPECT_FALSE(parse_message_list("[] x"));
  EXPECT_FALSE(parse_message_list("[{\"role\":\"user\",\"role\":\"user\"}]"));
}

TEST(WriteJsonAtomicTest, PrettyTextAndErrors) {
  base::testing::TempDir dir;
  // The folder "a" does not exist yet, so the write has to create it.
  const fs::path path = dir.path() / "a" / "b.json";
  ASSERT_TRUE(write_json_atomic(path, base::Json{{"k", {1, 2}}, {"e", base::Json::array()}}));
  EXPECT_EQ(read_session_file(path), "{\n  \"k\": [\n    1,\n    2\n  ],\n  \"e\": []\n}");
  // A plain file stands where a folder is needed. The error names that path, not the target below
  // it.
  std::ofstream(dir.path() / "file") << "x";
  auto failed = write_json_atomic(dir.path() / "file" / "c.json", base::Json::object());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), KernelErrorKind::Io);
  EXPECT_EQ(failed.error().get_if<KernelError::Io>()->path, (dir.path() / "file").string());
}

// A writer killed before its rename leaves "<file>.<tag>.tmp": the old
// ones go, a young one (a write under way elsewhere) and other files stay.
TEST(WriteLeftoversTest, StaleTemporariesOfAtomicWritesAreRemoved) {
  base::testing::TempDir folder;
  // Taken once and passed in, so the ages are exact and do not depend on how long the test runs.
  const auto now = fs::file_time_type::clock::now();
  struct Case {
    std::string name;
    std::chrono::seconds age;
    bool removed;
  };
  // A leftover has a tag of eight lowercase hex digits before ".tmp", so capitals, a short tag or
  // no tag keep a file. At 60 seconds it is old enough to go, at 10 it is not.
  const std::vector<Case> cases = {
      {"s.json.0a1b2c3d.tmp", std::chrono::seconds(3600), true},
      {".agent_state.json.deadbeef.tmp", std::chrono::seconds(60), true},
      {"s.json.0a1b2c3e.tmp", std::chrono::seconds(10), false},
      {"s.json.0A1B2C3D.tmp", std::chrono::seconds(3600), false},
      {"s.json.abc.tmp", std::chrono::seconds(3600), false},
      {"notes.tmp", std::chrono::seconds(3600), false},
      {"s.json", std::chrono::seconds(3600), false},
  };
  for (const Case& item : cases) {
    folder.write(item.name, "x");
    fs::last_write_time(folder / item.name, now - item.age);
  }
  EXPECT_EQ(remove_stale_write_leftovers(folder.path(), now), 2u);
  for (const Case& item : cases)
    EXPECT_EQ(!fs::exists(folder / item.name), item.removed) << item.name;
  // With a prefix only the matching names go.
  folder.write("data.0a1b2c3d.tmp", "x");
  folder.write(".agent_state.meta.json.0a1b2c3d.tmp", "x");
  // Both files are old and have a valid tag, so only the prefix decides which one is removed. A
  // missing folder counts as nothing removed.
  fs::last_write_time(folder / "data.0a1b2c3d.tmp", now - std::chrono::hours(1));
  fs::last_write_time(folder / ".agent_state.meta.json.0a1b2c3d.tmp", now - std::chrono::hours(1));
  EXPECT_EQ(remove_stale_write_leftovers(folder.path(), now, ".agent_state."), 1u);
  EXPECT_TRUE(fs::exists(folder / "data.0a1b2c3d.tmp"));
  EXPECT_EQ(remove_stale_write_leftovers(folder.path() / "missing", now), 0u);
}

}  // namespace
}  // namespace kavrik
