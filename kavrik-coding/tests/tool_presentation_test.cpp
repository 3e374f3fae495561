#include "kavrik_coding/tool_presentation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kavrik_tools/tools/todo_plan.h"
#include "support/acp_schema.h"
#include "support/temp_folder.h"

namespace kavrik::coding {
namespace {

using base::Json;
using testing::session_update_problems;

struct KindCase {
  std::string tool;
  std::string kind;
};

// The last rows hold the match to the exact name: a capital letter, a trailing space, a dotted
// name or an empty one all end up as "other".
TEST(ToolPresentationTest, KindsByExactToolName) {
  const std::vector<KindCase> cases = {
      {"read_file", "read"},
      {"list_dir", "read"},
      {"memory_list", "read"},
      {"memory_recall", "read"},
      {"edit_file", "edit"},
      {"create_file", "edit"},
      {"append_file", "edit"},
      {"memory_save", "edit"},
      {"delete_file", "delete"},
      {"memory_forget", "delete"},
      {"search_files", "search"},
      {"web_search", "search"},
      {"web_search_multi", "search"},
      {"memory_search", "search"},
      {"run_bash", "execute"},
      {"todo", "think"},
      {"web_fetch", "fetch"},
      {"mcp_call", "other"},
      {"finish", "other"},
      {"Read_file", "other"},
      {"read_file ", "other"},
      {"corvanta.set_entity", "other"},
      {"", "other"},
  };
  for (const KindCase& c : cases) {
    EXPECT_EQ(tool_kind_text(tool_kind_for(c.tool)), c.kind) << c.tool;
  }
}

// The card of every row of the tool table: a new row without its expected
// kind fails here instead of passing unseen.
TEST(ToolPresentationTest, EveryRowOfTheToolTableHasItsKindAndTitle) {
  const std::map<std::string_view, std::string_view> kinds = {
      {"create_file", "edit"},  {"read_file", "read"},     {"edit_file", "edit"},
      {"list_dir", "read"},     {"run_bash", "execute"},   {"todo", "think"},
      {"skills", "other"},      {"enable_tools", "other"}, {"finish", "other"},
      {"append_file", "edit"},  {"delete_file", "delete"}, {"search_files", "search"},
      {"web_search", "search"}, {"web_fetch", "fetch"},    {"web_search_multi", "search"},
      {"batch_tools", "other"}, {"memory_store", "other"}, {"memory_recall", "read"},
      {"mcp_call", "other"},
  };
  // The sizes catch an entry left here after its row was removed; the loop catches a row that has
  // no entry.
  EXPECT_EQ(kinds.size(), tool_table().size());
  for (const ToolRow& row : tool_table()) {
    const std::string_view word = tool_name_word(row.name);
    const auto kind = kinds.find(word);
    // Fatal, because the next line reads through `kind`.
    ASSERT_NE(kind, kinds.end()) << word << " has no card here";
    EXPECT_EQ(tool_kind_text(tool_kind_for(word)), kind->second) << word;
    std::string spaced(word);
    std::replace(spaced.begin(), spaced.end(), '_', ' ');
    // Without arguments the title is the bare name with spaces for underscores, so
    // "web_search_multi" reads "web search multi".
    EXPECT_EQ(tool_call_title(word, Json::object()), spaced) << word;
  }
}

struct TitleCase {
  std::string tool;
  Json args;
  std::string title;
};

TEST(ToolPresentationTest, TitlesNameTheMainArgument) {
  const std::string long_detail = std::string(99, 'a') + "\u00e9\u00e9";
  const std::vector<TitleCase> cases = {
      {"read_file", {{"path", "src/lib.rs"}}, "read file: src/lib.rs"},
      {"read_file", {{"path", "   "}}, "read file"},
      {"read_file", {{"path", 7}, {"file", "b.txt"}}, "read file: b.txt"},
      {"run_bash", {{"command", "  make test  "}}, "run bash: make test"},
      {"run_bash", {{"command", 3}, {"cmd", "ls"}}, "run bash: ls"},
      {"run_bash", {{"cmd", "ls"}}, "run bash: ls"},
      {"todo", {{"action", "add"}, {"path", "x"}}, "todo: add"},
      {"web_fetch", {{"url", "https://example.org"}}, "web fetch: https://example.org"},
      {"web_search", {{"pattern", "p"}}, "web search: p"},
      {"search_files", {{"query", "q"}, {"pattern", "p"}}, "search files: q"},
      {"web_search_multi", {{"query", "q"}}, "web search multi: q"},
      {"enable_tools", {{"tools", Json::array({"a"})}}, "enable tools"},
      {"enable_tools", {{"tools", "web"}}, "enable tools: web"},
      {"mcp_call", {{"path", "a.txt"}}, "mcp call: a.txt"},
      {"finish", {{"summary", "done"}}, "finish"},
      {"finish", Json::array({"path"}), "finish"},
      {"read_file", "src/lib.rs", "read file"},
      {"read_file", {{"path", long_detail}}, "read file: " + std::string(99, 'a') + "\u00e9"},
  };
  for (const TitleCase& c : cases) {
    EXPECT_EQ(tool_call_title(c.tool, c.args), c.title) << c.tool << " " << c.args.dump();
  }
}

// Joining is purely textual: "..", "." and "~" stay as written, an absolute path ignores the
// folder, and a folder that ends in a slash does not get a second one.
TEST(ToolPresentationTest, ResolvesRelativePathsInTheWorkingFolder) {
  const std::vector<std::vector<std::string>> cases = {
      {"/work/p", "src/lib.rs", "/work/p/src/lib.rs"},
      {"/work/p/", "src/lib.rs", "/work/p/src/lib.rs"},
      {"/work/p", "/etc/hosts", "/etc/hosts"},
      {"/work/p", "../x/./y", "/work/p/../x/./y"},
      {"/work/p", "~/notes", "/work/p/~/notes"},
      {"", "a", "/a"},
  };
  // Each row is the folder, the path and the expected result.
  for (const auto& c : cases) EXPECT_EQ(resolve_in_cwd(c[0], c[1]), c[2]) << c[1];
}

// Stricter than the titles: just "path" counts, not "file", and its spaces are kept, so " a b "
// becomes "/w/ a b ". A blank path, or a tool such as list_dir, gives an empty array rather than
// null.
TEST(ToolPresentationTest, LocationsOnlyForFileToolsWithAPath) {
  EXPECT_EQ(tool_call_locations("read_file", {{"path", "src/lib.rs"}}, "/work/p"),
            Json::parse(R"([{"path":"/work/p/src/lib.rs"}])"));
  EXPECT_EQ(tool_call_locations("delete_file", {{"path", " a b "}}, "/w"),
            Json::parse(R"([{"path":"/w/ a b "}])"));
  EXPECT_EQ(tool_call_locations("read_file", {{"path", "   "}}, "/work/p"), Json::array());
  EXPECT_EQ(tool_call_locations("read_file", {{"file", "a"}}, "/work/p"), Json::array());
  EXPECT_EQ(tool_call_locations("list_dir", {{"path", "src"}}, "/work/p"), Json::array());
  EXPECT_EQ(tool_call_locations("mcp_call", {{"path", "a"}}, "/work/p"), Json::array());
}

// `diff` is the expected JSON as text; nullopt means the call has no diff to show.
struct DiffCase {
  std::string tool;
  Json args;
  std::optional<std::string> diff;
};

TEST(ToolPresentationTest, DiffsOfFileEdits) {
  // An edit needs a path and a new text; an old text that is missing or not a string merely drops
  // oldText. Creating and appending put the content in newText with no oldText, so an append shows
  // the added tail alone. Reading gives no diff even when it is handed a content argument.
  const std::vector<DiffCase> cases = {
      {"edit_file",
       {{"path", "a.py"}, {"old", "x"}, {"new", "y"}},
       R"({"type":"diff","path":"/w/a.py","oldText":"x","newText":"y"})"},
      {"edit_file",
       {{"path", "a.py"}, {"new", "y"}},
       R"({"type":"diff","path":"/w/a.py","newText":"y"})"},
      {"edit_file",
       {{"path", "a.py"}, {"old", 1}, {"new", "y"}},
       R"({"type":"diff","path":"/w/a.py","newText":"y"})"},
      {"edit_file", {{"path", "a.py"}, {"old", "x"}}, std::nullopt},
      {"create_file",
       {{"path", "/abs/b"}, {"content", "all"}},
       R"({"type":"diff","path":"/abs/b","newText":"all"})"},
      {"append_file",
       {{"path", "log"}, {"content", "tail\n"}},
       R"({"type":"diff","path":"/w/log","newText":"tail\n"})"},
      {"create_file", {{"content", "all"}}, std::nullopt},
      {"create_file", {{"path", 1}, {"content", "all"}}, std::nullopt},
      {"read_file", {{"path", "a"}, {"content", "x"}}, std::nullopt},
  };
  for (const DiffCase& c : cases) {
    const std::optional<Json> diff = tool_call_diff(c.tool, c.args, "/w");
    // Fatal, so that past this point `diff` and the expected text are both there or both missing,
    // and one test of `diff` covers the two.
    ASSERT_EQ(diff.has_value(), c.diff.has_value()) << c.tool << " " << c.args.dump();
    if (!diff) continue;
    // The expected text is parsed and dumped again so that both sides are written by the same
    // code.
    EXPECT_EQ(diff->dump(), Json::parse(*c.diff).dump());
    EXPECT_EQ(testing::AcpSchema::pinned().problems(*diff, "ToolCallContent"),
              std::vector<std::string>{});
  }
}

TEST(ToolPresentationTest, FinishedCallUpdates) {
  const Json edit = {{"path", "a.py"}, {"old", "x"}, {"new", "y"}};
  const std::vector<EgressEntry> none;
  // One remote and one local contact, so that both values of "local" show up in the report.
  const std::vector<EgressEntry> contacts = {{"example.com", "web_fetch", false},
                                             {"127.0.0.1:8080", "mcp:files", true}};
  struct Case {
    std::string name;
    Json update;
    std::string expected;
  };
  // A successful edit lists its diff before the output text; a failed or refused one drops the
  // diff, since the file was not changed as asked. Blank output gives an empty content array,
  // while rawOutput keeps the exact text. "_meta" appears just in the row that has contacts.
  const std::vector<Case> cases = {
      {"edit ok", tool_result_update("edit_file", edit, "call_1", "edited a.py", false, none, "/w"),
       R"({"sessionUpdate":"tool_call_update","toolCallId":"call_1","status":"completed","content":[)"
       R"({"type":"diff","path":"/w/a.py","oldText":"x","newText":"y"},)"
       R"({"type":"content","content":{"type":"text","text":"edited a.py"}}],"rawOutput":"edited a.py"})"},
      {"edit failed",
       tool_result_update("edit_file", edit, "call_2", "[edit failed: old text not found]", true,
                          none, "/w"),
       R"({"sessionUpdate":"tool_call_update","toolCallId":"call_2","status":"failed","content":[)"
       R"({"type":"content","content":{"type":"text","text":"[edit failed: old text not found]"}}],)"
       R"("rawOutput":"[edit failed: old text not found]"})"},
      {"blocked", tool_result_update("edit_file", edit, "c", "refused", true, none, "/w"),
       R"({"sessionUpdate":"tool_call_update","toolCallId":"c","status":"failed","content":[)"
       R"({"type":"content","content":{"type":"text","text":"refused"}}],"rawOutput":"refused"})"},
      {"blank output",
       tool_result_update("run_bash", {{"command", "true"}}, "c", " \n\t", false, none, "/w"),
       R"({"sessionUpdate":"tool_call_update","toolCallId":"c","status":"completed","content":[],)"
       R"("rawOutput":" \n\t"})"},
      {"contacts",
       tool_result_update("web_fetch", {{"url", "x"}}, "c", "page", false, contacts, "/w"),
       R"({"sessionUpdate":"tool_call_update","toolCallId":"c","status":"completed","content":[)"
       R"({"type":"content","content":{"type":"text","text":"page"}}],"rawOutput":"page",)"
       R"("_meta":{"kavrik":{"egress":[{"host":"example.com","purpose":"web_fetch","local":false},)"
       R"({"host":"127.0.0.1:8080","purpose":"mcp:files","local":true}]}}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.update.dump(), Json::parse(c.expected).dump()) << c.name;
    // The exact text could itself break the protocol, so each update is also checked against the
    // schema.
    EXPECT_EQ(session_update_problems(c.update), std::vector<std::string>{}) << c.name;
  }
}

TEST(ToolPresentationTest, PlanEntriesFollowTheTodoList) {
  // The first open item, b, is the one in progress and later open ones wait. The finished d after
  // them shows that the state does not depend on position alone.
  const std::vector<TodoItem> items = {{"a", true}, {"b", false}, {"c", false}, {"d", true}};
  EXPECT_EQ(plan_entries_from_todo(items).dump(),
            R"([{"content":"a","priority":"medium","status":"completed"},)"
            R"({"content":"b","priority":"medium","status":"in_progress"},)"
            R"({"content":"c","priority":"medium","status":"pending"},)"
            R"({"content":"d","priority":"medium","status":"completed"}])");
  EXPECT_EQ(plan_entries_from_todo({}), Json::array());
}

TEST(ToolPresentationTest, PlanUpdateIsSentOnceAListWasShown) {
  kavrik::testing::TempFolder folder;
  // The caller keeps this flag between calls; it is raised once a plan has been returned.
  bool shown = false;
  EXPECT_EQ(plan_update_from_todo(folder.path(), shown), std::nullopt);
  EXPECT_FALSE(shown);

  ASSERT_TRUE(save_todo(folder.path(), {{"a", true}, {"b", false}}));
  const std::optional<Json> plan = plan_update_from_todo(folder.path(), shown);
  ASSERT_TRUE(plan);
  EXPECT_TRUE(shown);
  EXPECT_EQ(plan->dump(), R"({"sessionUpdate":"plan","entries":[)"
                          R"({"content":"a","priority":"medium","status":"completed"},)"
                          R"({"content":"b","priority":"medium","status":"in_progress"}]})");
  EXPECT_EQ(session_update_problems(*plan), std::vector<std::string>{});

  // An emptied list still yields an update, with no entries, because a plan was shown before and
  // the client has to clear it.
  ASSERT_TRUE(save_todo(folder.path(), {}));
  const std::optional<Json> emptied = plan_update_from_todo(folder.path(), shown);
  ASSERT_TRUE(emptied);
  EXPECT_EQ(emptied->dump(), R"({"sessionUpdate":"plan","entries":[]})");

  // A fresh flag, as `shown` is already true and would bring in the rule for emptied lists.
  bool other_shown = false;
  folder.write("todo.json", "not json");
  EXPECT_EQ(plan_update_from_todo(folder.path(), other_shown), std::nullopt);
}

TEST(ToolPresentationTest, ModelCallReport) {
  ModelCallRecord counted;
  counted.usage = ModelCallUsage{1200, 85, std::nullopt};
  counted.model = "qwen3:8b";
  counted.phase = kPhaseCompaction;
  const Json engine = {{"label", "Ollama"}};
  EXPECT_EQ(model_call_meta(counted, engine).dump(),
            R"({"kavrik":{"call":{"mode":"qwen3:8b","engine":{"label":"Ollama"},)"
            R"("purpose":"compaction","input_tokens":1200,"output_tokens":85}}})");

  // A call without usage still reports both counts, as null instead of leaving them out, and a
  // missing engine is null as well.
  ModelCallRecord silent;
  silent.model = "m";
  silent.phase = kPhaseTurn;
  EXPECT_EQ(model_call_meta(silent, nullptr).dump(),
            R"({"kavrik":{"call":{"mode":"m","engine":null,"purpose":"turn",)"
            R"("input_tokens":null,"output_tokens":null}}})");
  // The two counts are independent: one that is unknown does not hide the other.
  ModelCallRecord half;
  half.usage = ModelCallUsage{std::nullopt, 4, std::nullopt};
  EXPECT_EQ(model_call_meta(half, nullptr)["kavrik"]["call"]["input_tokens"], nullptr);
  EXPECT_EQ(model_call_meta(half, nullptr)["kavrik"]["call"]["output_tokens"], 4);

  // The report travels in "_meta" of a usage update, which must stay valid with it; 1285 is the
  // 1200 input and 85 output tokens together.
  Json usage = {{"sessionUpdate", "usage_update"}, {"used", 1285}, {"size", 32768}};
  usage["_meta"] = model_call_meta(counted, engine);
  EXPECT_EQ(session_update_problems(usage), std::vector<std::string>{});
}

// Called directly, the report keeps its key with an empty array; a tool result without contacts
// leaves "_meta" out altogether.
TEST(ToolPresentationTest, EgressReportOfNoContacts) {
  EXPECT_EQ(egress_meta({}).dump(), R"({"kavrik":{"egress":[]}})");
}

}  // namespace
}  // namespace kavrik::coding
