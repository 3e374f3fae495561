// The session and plan endpoints: the session list (conversations only,
// newest 60, titles, meta members), one session's messages by base name,
// choosing a session, and the plan; pure helpers through tables, the rest
// through the real server over fixture session folders.
#include "kavrik_general/api/sessions.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <base/json.h>

#include "support/test_server.h"

namespace kavrik::general {
namespace {

using testing::TestServer;
using testing::write_file;

// Builds the text of a session file from role and content pairs. It is pretty-printed, so the
// title scan also has to cope with line breaks and indentation between tokens.
std::string conversation(const std::vector<std::pair<std::string, std::string>>& messages) {
  base::Json array = base::Json::array();
  for (const auto& [role, content] : messages)
    array.push_back({{"role", role}, {"content", content}});
  return base::dumpPretty(array);
}

// The session list is ordered by modification time, so tests that check the order set it
// explicitly instead of relying on how fast the files were written.
void set_mtime(const std::filesystem::path& path, std::filesystem::file_time_type time) {
  std::filesystem::last_write_time(path, time);
}

// Fetches a path and parses the body, checking on the way that the reply is a 200 marked no-store.
// The checks do not stop the test, so an error reply still goes on to the parser.
base::Json get_json(const TestServer& server, std::string_view path) {
  const auto reply = server.get(path);
  EXPECT_EQ(reply.head.status, 200) << path << ": " << reply.body;
  EXPECT_EQ(reply.head.header("Cache-Control").value_or(""), "no-store");
  return base::parseJson(reply.body);
}

TEST(SessionNames, BaseNameIsThePartAfterTheLastSlashOrBackslash) {
  // The cut is at whichever separator comes last, so "a/b\c" and "a\b/c" both give "c". A trailing
  // slash leaves an empty name. ".." has no separator and comes back as it is, so this step alone
  // does not make a name fit to choose.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"chat_1", "chat_1"}, {"a/b", "b"},    {"a\\b", "b"}, {"../../etc/passwd", "passwd"},
      {"a/b\\c", "c"},      {"a\\b/c", "c"}, {"name/", ""}, {"", ""},
      {"..", ".."},
  };
  for (const auto& [given, expected] : cases)
    EXPECT_EQ(session_base_name(given), expected) << given;
}

// Choosable names have 1 to 128 characters from ASCII letters, digits, underscore and hyphen. The
// pair of 128 and 129 letters pins the upper limit.
TEST(SessionNames, ChoosableNamesAreAcpIds) {
  EXPECT_TRUE(is_choosable_session_name("chat_1218_081500"));
  EXPECT_TRUE(is_choosable_session_name("A-z_9"));
  EXPECT_TRUE(is_choosable_session_name(std::string(128, 'a')));
  EXPECT_FALSE(is_choosable_session_name(std::string(129, 'a')));
  // A dot is enough to refuse a name, which keeps side-file names such as "a.request" from being
  // chosen. The accented letter fails as non-ASCII bytes, and a trailing newline is not
  // overlooked.
  for (const char* bad : {"", "a.request", ".json", "a b", "..", "caf\xc3\xa9", "a\n"}) {
    EXPECT_FALSE(is_choosable_session_name(bad)) << bad;
  }
}

TEST(SessionNames, ConversationFilesAreJsonFilesThatAreNotSideFiles) {
  // The ending must be exactly ".json" in lower case, and the part before it may be empty. A
  // side-file ending such as ".meta.json" or ".state.json" rules the file out, as does a name that
  // is not valid UTF-8.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a.json", true},         {".json", true},          {"chat_1.json", true},
      {"a.meta.json", false},   {"a.todo.json", false},   {"a.request.json", false},
      {"a.state.json", false},  {"a.asking.json", false}, {"a.state.meta.json", false},
      {"json", false},          {"a.jsonl", false},       {"a.txt", false},
      {"\xff\xfe.json", false}, {"a.JSON", false},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(is_conversation_file_name(name), expected) << name;
}

// A title comes from the first message whose role is exactly "user", whose content is text and not
// blank, and which does not start like one of the automatic prompts in the table. Runs of
// whitespace become one space and the ends are trimmed.
TEST(SessionTitle, FirstQualifyingUserMessage) {
  const std::string sixty(60, 'x');
  struct Case {
    std::string text;
    bool is_array;
    std::optional<std::string> title;
  };
  // The limit is 60 characters, not bytes: 59 x's and two accented letters are 61 characters in 63
  // bytes, and the cut keeps the x's and one whole accented letter before the ellipsis. Exactly 60
  // characters stay as they are, without an ellipsis.
  const std::vector<Case> cases = {
      {conversation({{"system", "You are kavrik"}, {"user", "  Fix\n the   bug\t now "}}), true,
       "Fix the bug now"},
      {conversation({{"user", sixty}}), true, sixty},
      {conversation({{"user", sixty + "y"}}), true, sixty + "\u2026"},
      {conversation({{"user", std::string(59, 'x') + "\u00e9\u00e9"}}), true,
       std::string(59, 'x') + "\u00e9\u2026"},
      {conversation({{"user", "Continue: keep making progress"},
                     {"user", "[Earlier context summary] old"},
                     {"user", "Hint: try again"},
                     {"assistant", "Real words"}}),
       true, std::nullopt},
      {conversation({{"user", "   "}, {"User", "wrong role"}, {"user", "Second"}}), true, "Second"},
      {R"([{"role":"user","content":["parts"]},{"role":"user","content":"after \"quoted\\\" parts"}])",
       true, "after \"quoted\\\" parts"},
      {R"([1, {"role":"user","content":"x"}])", false, std::nullopt},
      {R"({"role":"user","content":"x"})", false, std::nullopt},
      {"", false, std::nullopt},
      {"[]", true, std::nullopt},
      {R"([{"role":"system","content":"a"}, {"role":"user","con)", true, std::nullopt},
      {R"([{"role":"system","content":"a"} {"role":"user","content":"b"}])", true, std::nullopt},
      {"[{\"role\":\"user\",\"content\":\"\xff\xfe\"}]", true, std::nullopt},
  };
  for (const auto& c : cases) {
    const ConversationHead head = scan_conversation(c.text, true);
    // The two results are independent. A text cut off midway, one with a missing comma or one with
    // invalid UTF-8 still counts as a message array but yields no title, while a first element
    // that is not an object makes it no message array at all.
    EXPECT_EQ(head.is_message_array, c.is_array) << c.text;
    EXPECT_EQ(head.title, c.title) << c.text;
  }
}

TEST(SessionTitle, MetaTitleTrimmedElseMessageElseName) {
  // Trimming covers Unicode spaces too, here the ideographic space U+3000. A meta title that is
  // blank or not text is passed over for the message title, and the session name is the last
  // resort.
  EXPECT_EQ(session_title({{"title", "  My title \u3000"}}, "n", "message"), "My title");
  EXPECT_EQ(session_title({{"title", " \n "}}, "n", "message"), "message");
  EXPECT_EQ(session_title({{"title", 5}}, "n", std::nullopt), "n");
  EXPECT_EQ(session_title(base::Json::object(), "n", std::nullopt), "n");
}

TEST(SessionsEndpoint, NoFolderGivesAnEmptyList) {
  TestServer server;
  // A home without a sessions folder is a normal state, answered with an empty list and not with
  // an error.
  EXPECT_EQ(get_json(server, "/api/sessions").dump(), R"({"sessions":[]})");
}

TEST(SessionsEndpoint, ListsConversationsOnly) {
  TestServer server;
  const auto folder = server.home / "sessions";
  const auto now = std::filesystem::file_time_type::clock::now();
  for (const char* name :
       {"a.json", "a.meta.json", "a.todo.json", "a.request.json", "a.state.json", "a.asking.json",
        "a.state.meta.json", ".json", "object.json", "numbers.json", "\xff.json", "notes.txt"}) {
    const std::string_view file(name);
    // These three get a valid conversation, so "\xff.json" can only be dropped because of its
    // name. In turn "object.json" and "numbers.json" have acceptable names and can only be dropped
    // because of their content.
    const bool conversation_file = file == "a.json" || file == ".json" || file == "\xff.json";
    write_file(folder / name, conversation_file        ? conversation({{"user", "hi"}})
                              : file == "numbers.json" ? "[1,2]"
                                                       : R"({"messages":[]})");
    // With equal times the order falls back to the name, which makes the positions checked below
    // predictable.
    set_mtime(folder / name, now);
  }
  // A folder is not a conversation, even when its name ends in ".json".
  std::filesystem::create_directories(folder / "dir.json");
  const base::Json sessions = get_json(server, "/api/sessions")["sessions"];
  ASSERT_EQ(sessions.size(), 2u) << sessions.dump();
  // The list gives this file its whole name, ".json", although the single-session endpoint reaches
  // it through an empty name.
  EXPECT_EQ(sessions[0]["name"], ".json");
  EXPECT_EQ(sessions[1]["name"], "a");
  EXPECT_EQ(sessions[1]["title"], "hi");
}

TEST(SessionsEndpoint, NewestSixtyWithTitlesAndMeta) {
  TestServer server;
  const auto folder = server.home / "sessions";
  // Whole seconds make the files tie exactly and let the expected mtime be compared without a
  // fraction.
  const auto now = std::chrono::time_point_cast<std::chrono::seconds>(
      std::filesystem::file_time_type::clock::now());
  // 61 conversations of one modification second, one older, one newer.
  for (int i = 0; i < 61; ++i) {
    char name[16];
    std::snprintf(name, sizeof(name), "s%02d.json", i);
    // The first two messages are of the kind the title scan skips, so the title has to come from
    // the third, for example "task s00.json".
    write_file(folder / name, conversation({{"user", "Continue: keep making"},
                                            {"user", "[blocked: rm]"},
                                            {"user", std::string("task ") + name}}));
    set_mtime(folder / name, now);
  }
  // Its only message gives no title, so the title in the reply can only come from the meta file.
  write_file(folder / "newest.json", conversation({{"user", "Continue: keep making"}}));
  set_mtime(folder / "newest.json", now + std::chrono::seconds(5));
  const std::string task(100, 't');
  write_file(folder / "newest.meta.json", base::Json({{"title", "  Spaced title  "},
                                                      {"status", "done"},
                                                      {"policy", "general"},
                                                      {"task", task}})
                                              .dump());

  // The file clock may count from another epoch than Unix time, so the time is converted to the
  // system clock before its seconds are compared with the reply's mtime.
  const std::int64_t newest_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::file_clock::to_sys(now + std::chrono::seconds(5)).time_since_epoch())
          .count();
  const base::Json sessions = get_json(server, "/api/sessions")["sessions"];
  // There are 62 conversations: "newest" and s00 to s60. The limit keeps "newest" and s00 to s58,
  // so s59 and s60 drop out.
  ASSERT_EQ(sessions.size(), 60u);
  // The title is trimmed, and the 100-character task is cut to 80 with no ellipsis. Comparing the
  // dumped text also fixes the order of the members.
  EXPECT_EQ(sessions[0].dump(), base::Json({{"name", "newest"},
                                            {"title", "Spaced title"},
                                            {"mtime", newest_seconds},
                                            {"status", "done"},
                                            {"policy", "general"},
                                            {"task", std::string(80, 't')}})
                                    .dump());
  for (int i = 1; i < 60; ++i) {
    char name[16];
    std::snprintf(name, sizeof(name), "s%02d", i - 1);
    // Files of equal time are listed by ascending name, one place behind "newest": index 1 is s00
    // and index 59 is s58.
    EXPECT_EQ(sessions[i]["name"], name);
    EXPECT_EQ(sessions[i]["title"], std::string("task ") + name + ".json");
    // Without a meta file the meta members are still present, as empty strings.
    EXPECT_EQ(sessions[i]["status"], "");
    EXPECT_EQ(sessions[i]["task"], "");
  }
}

TEST(SessionsEndpoint, UnreadableOrMalformedFilesTakeTheFallbacks) {
  TestServer server;
  const auto folder = server.home / "sessions";
  // In both pairs the conversation and its meta file are unusable, one through invalid UTF-8 and
  // the other through text that breaks off. That leaves no source for a title except the name, but
  // the sessions stay in the list.
  write_file(folder / "bad_utf8.json", "[{\"role\":\"user\",\"content\":\"\xff\"}]");
  write_file(folder / "bad_utf8.meta.json", "{\"title\":\"\xff\"}");
  write_file(folder / "cut.json", R"([{"role":"user","content":"unfinished)");
  write_file(folder / "cut.meta.json", R"({"title":)");
  const base::Json sessions = get_json(server, "/api/sessions")["sessions"];
  ASSERT_EQ(sessions.size(), 2u);
  for (const base::Json& entry : sessions) {
    EXPECT_EQ(entry["title"], entry["name"]);
    EXPECT_EQ(entry["status"], "");
  }
}

TEST(SessionEndpoint, ReadsOnlyInsideTheSessionsFolder) {
  TestServer server;
  const auto folder = server.home / "sessions";
  // The additional member must come back untouched, which shows that messages are passed on whole
  // and not rebuilt from role and content.
  const std::string messages = R"([{"role":"user","content":"hi","extra":1}])";
  write_file(folder / "chat_1.json", messages);
  write_file(server.home / "secret.json", R"([{"role":"user","content":"outside"}])");
  write_file(folder / "object.json", R"({"a":1})");
  struct Case {
    std::string query;
    std::string body;
  };
  // The query is percent-decoded before the base name is taken: "..%2Fsecret" becomes "../secret",
  // then "secret", which is looked up inside the sessions folder and not found there. A missing
  // file or one that holds no array gives an empty message list with status 200. The byte %FF is
  // echoed as the replacement character U+FFFD.
  const std::vector<Case> cases = {
      {"?name=chat_1", R"({"name":"chat_1","messages":)" + messages + "}"},
      {"?name=..%2Fsessions%2Fchat_1", R"({"name":"chat_1","messages":)" + messages + "}"},
      {"?name=x%5Cchat_1", R"({"name":"chat_1","messages":)" + messages + "}"},
      {"?name=..%2Fsecret", R"({"name":"secret","messages":[]})"},
      {"?name=missing", R"({"name":"missing","messages":[]})"},
      {"?name=object", R"({"name":"object","messages":[]})"},
      {"?name=a%2F", R"({"name":"","messages":[]})"},
      {"?name=%FF", "{\"name\":\"\xef\xbf\xbd\",\"messages\":[]}"},
      {"?other=1", R"({"name":"","messages":[]})"},
      {"", R"({"name":"","messages":[]})"},
  };
  for (const auto& c : cases) {
    const auto reply = server.get("/api/session" + c.query);
    EXPECT_EQ(reply.head.status, 200) << c.query;
    EXPECT_EQ(reply.body, c.body) << c.query;
  }
  // Without a name, the file whose whole name is ".json".
  write_file(folder / ".json", "[1]");
  // An empty name plus ".json" is the file's name. The array [1] is returned here, although the
  // session list leaves out arrays that do not start with an object.
  EXPECT_EQ(server.get("/api/session").body, R"({"name":"","messages":[1]})");
}

TEST(SessionEndpoint, ARepeatedNameIsRefused) {
  TestServer server;
  // Neither value is preferred over the other. The refusal is plain text, unlike the JSON errors
  // given for a bad name in a POST.
  const auto reply = server.get("/api/session?name=a&name=b");
  EXPECT_EQ(reply.head.status, 400);
  EXPECT_EQ(reply.body, "Failed to deserialize query string: duplicate field `name`");
  EXPECT_EQ(reply.head.header("Content-Type").value_or(""), "text/plain; charset=utf-8");
}

TEST(SessionEndpoint, ChoosingASession) {
  TestServer server;
  struct Case {
    std::string body;
    int status;
    std::string reply;
  };
  // The cases share one server and run in order, which matters for the check after the loop. The
  // name is reduced to its base name before it is judged: "chat/" becomes empty and is reported as
  // missing, while ".." remains and is reported as invalid. A name that is not text, or a body
  // that is not an object, also counts as missing.
  const std::vector<Case> cases = {
      {R"({"name":"chat_0101_000000"})", 200, R"({"session":"chat_0101_000000"})"},
      {R"({"name":"../x\\chat_2"})", 200, R"({"session":"chat_2"})"},
      {R"({"name":"chat/"})", 400, R"({"error":"name required"})"},
      {R"({"name":5})", 400, R"({"error":"name required"})"},
      {R"({})", 400, R"({"error":"name required"})"},
      {R"(["chat_1"])", 400, R"({"error":"name required"})"},
      {R"({"name":"a.request"})", 400, R"({"error":"invalid session name"})"},
      {R"({"name":".."})", 400, R"({"error":"invalid session name"})"},
      {"{\"name\":\"" + std::string(129, 'a') + "\"}", 400, R"({"error":"invalid session name"})"},
  };
  for (const auto& c : cases) {
    const auto reply = server.post_json("/api/session", c.body);
    EXPECT_EQ(reply.head.status, c.status) << c.body;
    EXPECT_EQ(reply.body, c.reply) << c.body;
  }
  // Refusals left the last good choice in place.
  EXPECT_EQ(server.state().session(), "chat_2");
  // A wrong content type and a body that is not JSON are both turned away without changing the
  // current session.
  EXPECT_EQ(server.send("POST", "/api/session", R"({"name":"x"})", {{"Content-Type", "text/plain"}})
                .head.status,
            415);
  EXPECT_EQ(server.post_json("/api/session", "{").head.status, 400);
  EXPECT_EQ(server.state().session(), "chat_2");
}

TEST(PlanEndpoint, EmptyUntilASessionIsChosen) {
  TestServer server;
  const auto plan_file = server.state().workdir() / "todo.json";
  const std::string plan = R"([{"item":"one","done":false},{"item":"two","done":true}])";
  // The plan exists before the first request, so the empty reply below is due to the missing
  // session choice and not to a missing file.
  write_file(plan_file, plan);
  EXPECT_EQ(server.get("/api/plan").body, R"({"plan":[]})");
  ASSERT_EQ(server.post_json("/api/session", R"({"name":"chat_1"})").head.status, 200);
  // The plan is read from the working folder, not from a file named after the chosen session.
  EXPECT_EQ(server.get("/api/plan").body, R"({"plan":)" + plan + "}");
  // An object, a cut-off array, invalid UTF-8 and an empty file all read as no plan. The file is
  // rewritten between requests on one server, so each request has to read it afresh.
  for (const char* broken : {R"({"item":"x"})", "[1,", "\xff", ""}) {
    write_file(plan_file, broken);
    EXPECT_EQ(server.get("/api/plan").body, R"({"plan":[]})") << broken;
  }
  std::filesystem::remove(plan_file);
  EXPECT_EQ(server.get("/api/plan").body, R"({"plan":[]})");
}

}  // namespace
}  // namespace kavrik::general
