/*
 * Checks how a raw tool name and its JSON arguments become a typed prepared call, or an error text
 * that ends the call. The cases follow the path a call takes: the alias is resolved, the arguments
 * must form an object, strings are coerced, fields are read into their types, and the child and
 * safety gates judge the result. Nothing is executed; the effects to look at are the returned
 * value and the state kept in the context, such as gate outcomes, refusal counters, the breaker
 * and the audit log. Sub-agent rules apply once make_child has installed a policy.
 */
#include "kavrik_tools/tools/tool_intake.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <base/clock.h>

#include "kavrik_tools/tool_base/tool_table.h"
#include "tools/tool_fixture.h"

namespace kavrik {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The helpers split the two possible results: text_of expects a refusal and call_of a prepared
// call of one given type. The context is shared by the calls of a test, so refusal counts add up.
class ToolIntakeTest : public testing::ToolFixture {
 protected:
  IntakeResult prepare(std::string_view name, const base::Json& args) {
    return prepare_tool_call(*context_, name, args);
  }
  std::string text_of(std::string_view name, const base::Json& args) {
    IntakeResult result = prepare(name, args);
    if (result) {
      // A wrong result is recorded as a failure without ending the test, and the empty text
      // returned here lets the remaining expectations run.
      ADD_FAILURE() << name << " was prepared";
      return "";
    }
    return result.error().text;
  }
  // There are two ways to fail: the call was refused, or it was prepared as another type, as when
  // web_search becomes WebSearchMulti. Each is reported with its cause, and a default Call is
  // returned so that callers can still read its fields.
  template <typename Call>
  Call call_of(std::string_view name, const base::Json& args) {
    IntakeResult result = prepare(name, args);
    if (!result) {
      ADD_FAILURE() << name << ": " << result.error().text;
      return Call{};
    }
    // get_if gives null for another alternative, where std::get would throw and end the test
    // without naming the tool it became.
    const Call* call = std::get_if<Call>(&*result);
    if (call == nullptr) {
      ADD_FAILURE() << name << " became " << prepared_tool_name(*result);
      return Call{};
    }
    return *call;
  }

  // A sub-agent whose face holds the given tools.
  void make_child(std::set<std::string> face) {
    // Call this after reset_context, not before it, because reset_context builds a new ToolContext
    // and would drop the policy, the limit and the audit log set here.
    ChildPathPolicy policy;
    policy.base_dir = workdir_.string();
    policy.sensitive_patterns = {".env"};
    policy.tool_face = std::move(face);
    // The first rule is severe and has an empty reason, so refusals quote its pattern instead. The
    // second is anchored with ^, so it matches curl only at the start of the text being judged.
    policy.command_rules.push_back(*compile_command_rule(CommandRule{"rm\\s+-rf", "severe", ""}));
    policy.command_rules.push_back(
        *compile_command_rule(CommandRule::deny("^curl\\b", "network download")));
    context_->child_policy = std::move(policy);
    // With a limit of 2, the second soft refusal trips the breaker, so one test can show the state
    // on both sides of the limit.
    context_->soft_refusal_limit = 2;
    context_->audit_log.emplace(workdir_, folder_ / "audit.log", clock_);
  }
  // The log holds one JSON record per line in the order of the checks, so records[0] belongs to
  // the first audited call of the test.
  std::vector<base::Json> audit_records() const {
    std::vector<base::Json> records;
    std::istringstream lines(read(folder_ / "audit.log"));
    for (std::string line; std::getline(lines, line);) {
      records.push_back(base::parseJson(line));
    }
    return records;
  }

  // The audit log takes its time from this clock, which keeps the records independent of when the
  // test runs.
  base::ManualClock clock_{base::fromUnixMillis(1'765'000'000'000)};
};

// Text that holds a JSON object is accepted as the object itself; text that holds an array, and
// text that isn't JSON, are refused like other wrong types. The call to cat is answered in the
// name of read_file, so the alias is resolved before the shape of the arguments is checked.
TEST_F(ToolIntakeTest, ArgumentsFormAnObjectOrTheCallEnds) {
  const std::string not_object = "[tool error: tool `read_file`: arguments must be a JSON object]";
  EXPECT_EQ(text_of("read_file", base::Json("[1,2]")), not_object);
  EXPECT_EQ(text_of("read_file", base::Json("plain words")), not_object);
  EXPECT_EQ(text_of("cat", base::Json::array({1})), not_object);
  EXPECT_EQ(text_of("read_file", base::Json(true)), not_object);
  EXPECT_EQ(text_of("read_file", base::Json(3.5)), not_object);
  EXPECT_EQ(call_of<prepared::ReadFile>("read_file", base::Json(R"({"path":"a.txt"})")).path,
            "a.txt");
  // Null arguments are an empty object.
  EXPECT_EQ(call_of<prepared::ListDir>("list_dir", base::Json()).path, ".");
  // Treating null as an empty object doesn't excuse required fields: list_dir falls back to ".",
  // but read_file still reports its missing path.
  EXPECT_THAT(text_of("read_file", base::Json()),
              StartsWith("[tool error: read_file is missing argument 'path'."));
}

TEST_F(ToolIntakeTest, BadInputIsAnsweredNeverThrown) {
  // The text is well-formed JSON nested 100000 levels deep. It must end in an ordinary error text
  // and not exhaust the stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(text_of("run_bash", base::Json(R"({"command":)" + deep + "}")),
            "[tool error: tool `run_bash`: arguments must be a JSON object]");
  // 1e400 doesn't fit in a double, and that one number makes the whole text unusable although the
  // command beside it is fine.
  EXPECT_EQ(text_of("run_bash", base::Json(R"({"command":"ls","n":1e400})")),
            "[tool error: tool `run_bash`: arguments must be a JSON object]");
  const std::string megabytes(4 << 20, 'x');
  EXPECT_EQ(text_of("run_bash", base::Json(megabytes)),
            "[tool error: tool `run_bash`: arguments must be a JSON object]");
  // Names are not trimmed or repaired: a space or an invalid UTF-8 byte makes the tool unknown,
  // even when a dot would otherwise mark an MCP call.
  EXPECT_EQ(text_of("run bash", base::Json::object()), "[unknown tool]");
  EXPECT_EQ(text_of(" run_bash", base::Json::object()), "[unknown tool]");
  EXPECT_EQ(text_of("", base::Json::object()), "[unknown tool]");
  EXPECT_EQ(text_of("run\xff_bash", base::Json::object()), "[unknown tool]");
  EXPECT_EQ(text_of("srv\xff.tool", base::Json::object()), "[unknown tool]");
  // The arguments are checked before the name, so this unknown tool gets the argument error. The
  // byte ff can't stand in UTF-8 text and is shown as the replacement character, three bytes long.
  EXPECT_EQ(text_of("run\xff_bash", base::Json(1)),
            "[tool error: tool `run\xef\xbf\xbd_bash`: arguments must be a JSON object]");
}

TEST_F(ToolIntakeTest, ReaderErrors) {
  EXPECT_EQ(text_of("read_file", {{"path", "a"}, {"start_line", -1}}),
            "[tool error: read_file: argument `start_line`: invalid value: -1, expected a "
            "non-negative integer]");
  // 3.0 is a floating-point value in JSON terms, so it is refused by type even though it has no
  // fraction; -1 above has the right type but a value out of range.
  EXPECT_EQ(text_of("read_file", {{"path", "a"}, {"start_line", 3.0}}),
            "[tool error: read_file: argument `start_line`: invalid type: number, expected a "
            "non-negative integer]");
  EXPECT_EQ(text_of("read_file", {{"path", 5}}),
            "[tool error: read_file: argument `path`: invalid type: integer, expected a string]");
  // A null value counts as missing, although its key still appears among the arguments passed.
  EXPECT_EQ(text_of("create_file", {{"path", "a"}, {"content", nullptr}}),
            "[tool error: create_file is missing argument 'content'. Required arguments: "
            "[]. You passed: [\"path\", \"content\"]. Correct example: "
            "create_file(path=\"app.py\", content=\"...file content...\") Add the missing "
            "argument and retry with the same content (change nothing else).]");
  EXPECT_EQ(text_of("todo", {{"action", "delete"}}),
            "[tool error: todo: argument `action`: invalid variant `delete`, expected one of "
            "`create`, `update`, `list`]");
  EXPECT_EQ(text_of("batch_tools", {{"calls", {{{"args", 1}}}}}),
            "[tool error: batch_tools: argument `calls`: invalid item: missing field `tool`, "
            "expected a {tool, args} object]");
  EXPECT_EQ(text_of("mcp_call", {{"server", "s"}, {"tool", "t"}, {"args", 3}}),
            "[tool error: mcp_call: argument `args`: invalid type: integer, expected an object]");
}

// Two stages can refuse a value, and the text tells which one did. "5" is coerced and read as 5.
// "abc" fails in coercion. "-3" is coerced to the number -3 and then refused by the reader as
// negative. A blank string passes coercion unchanged, and the reader refuses it as a string.
TEST_F(ToolIntakeTest, CoercionComesFirst) {
  EXPECT_EQ(
      call_of<prepared::ReadFile>("read_file", {{"path", "a"}, {"start_line", "5"}}).start_line,
      5u);
  EXPECT_THAT(text_of("read_file", {{"path", "a"}, {"start_line", "abc"}}),
              StartsWith("[tool error: read_file argument start_line must be of type number"));
  EXPECT_THAT(text_of("read_file", {{"path", "a"}, {"start_line", "-3"}}),
              HasSubstr("argument `start_line`: invalid value: -3"));
  EXPECT_THAT(text_of("read_file", {{"path", "a"}, {"start_line", " "}}),
              HasSubstr("argument `start_line`: invalid type: string"));
}

TEST_F(ToolIntakeTest, VariantsWithTheirDefaults) {
  // Empty content is a valid value, unlike null or an absent key, so an empty file can be asked
  // for.
  const auto create = call_of<prepared::CreateFile>("write_file", {{"path", "a"}, {"content", ""}});
  EXPECT_FALSE(create.replace);
  const auto edit = call_of<prepared::EditFile>(
      "edit", {{"path", "a"}, {"old", "x"}, {"new", "y"}, {"all", "true"}});
  EXPECT_TRUE(edit.all);
  EXPECT_EQ(call_of<prepared::Finish>("finish", base::Json()).summary, "");
  // The action may also be written as an object whose single key is the variant's name, here
  // {"load": null}.
  EXPECT_EQ(
      call_of<prepared::Skills>("skills", {{"action", {{"load", nullptr}}}, {"name", "x"}}).action,
      SkillsAction::Load);
  EXPECT_THAT(call_of<prepared::EnableTools>("enable_tools", {{"tools", {"web_search"}}}).tools,
              ElementsAre("web_search"));
  const auto recall = call_of<prepared::MemoryRecall>("memory_recall", {{"query", "q"}});
  EXPECT_FALSE(recall.limit);
  const auto mcp = call_of<prepared::McpCall>("mcp_call", {{"server", "s"}, {"tool", "t"}});
  EXPECT_EQ(mcp.args, base::Json::object());
  // The two items use different forms: an object with a tool key, and a two-element array of name
  // and arguments. In the first, the unknown key x is ignored and the absent args stay null.
  const auto batch = call_of<prepared::BatchTools>(
      "batch_tools", {{"calls", {{{"tool", "ls"}, {"x", 1}}, {"read_file", {{"path", "a"}}}}}});
  ASSERT_EQ(batch.calls.size(), 2u);
  EXPECT_EQ(batch.calls[0].tool, "ls");
  EXPECT_TRUE(batch.calls[0].args.is_null());
  EXPECT_EQ(batch.calls[1].args, base::Json({{"path", "a"}}));
}

// The type of the query decides the variant: a string gives WebSearch, an array WebSearchMulti.
// One item that isn't a string refuses the whole list; it is not skipped.
TEST_F(ToolIntakeTest, WebSearchWithAListOfQueries) {
  const auto multi =
      call_of<prepared::WebSearchMulti>("web_search", {{"query", {"a", "b"}}, {"max_results", 3}});
  EXPECT_THAT(multi.queries, ElementsAre("a", "b"));
  EXPECT_EQ(multi.max_results, 3u);
  EXPECT_EQ(text_of("web_search", {{"query", {"a", 1}}}),
            "[tool error: web_search: argument `query`: invalid type: integer, expected a string "
            "in the array]");
  EXPECT_EQ(call_of<prepared::WebSearch>("web_search", {{"query", "a"}}).query, "a");
}

TEST_F(ToolIntakeTest, TodoFieldsAreReadLeniently) {
  // The plan is split into lines, and blank lines are dropped. Digits, dots, dashes and spaces
  // then go from both ends, so "step 2" becomes "step" and "2) Deploy" keeps its bracket. The line
  // "3." isn't blank before this, so it remains as an empty item.
  const auto plan = call_of<prepared::Todo>(
      "todo", {{"action", "create"},
               {"plan", "1. Write tests\r\n- Fix the parser\n\n2) Deploy\nstep 2\n3.\n"}});
  EXPECT_EQ(plan.action, TodoAction::Create);
  EXPECT_THAT(plan.items, ElementsAre("Write tests", "Fix the parser", ") Deploy", "step", ""));
  // Since items is null, the list is taken from steps. Blank strings are dropped, and values that
  // aren't strings are kept as their JSON text.
  const auto listed =
      call_of<prepared::Todo>("todo", {{"items", nullptr}, {"steps", {"a", " ", 7, {{"k", 1}}}}});
  EXPECT_THAT(listed.items, ElementsAre("a", "7", R"({"k":1})"));
  // Entries that aren't numbers are skipped and fractions are cut off, so 2.9 gives 2.
  EXPECT_THAT(call_of<prepared::Todo>("todo", {{"index", {1, "x", 2.9}}}).index, ElementsAre(1, 2));
  EXPECT_THAT(call_of<prepared::Todo>("todo", {{"index", " 3 "}}).index, ElementsAre(3));
  EXPECT_THAT(call_of<prepared::Todo>("todo", {{"index", " "}}).index, ElementsAre());
  // Coercion reads a string index first.
  EXPECT_THAT(text_of("todo", {{"index", "x"}}),
              StartsWith("[tool error: todo argument index must be of type number"));
  // 1e300 is far outside the integer range; the result stops at the largest 64-bit value.
  EXPECT_THAT(call_of<prepared::Todo>("todo", {{"index", 1e300}}).index,
              ElementsAre(std::numeric_limits<std::int64_t>::max()));
  // The string "true" isn't converted for this tool, unlike the all flag of edit_file, so the flag
  // keeps its default. For done, an explicit false must stay distinct from no value, which is what
  // the number 1 leads to below.
  const auto flags = call_of<prepared::Todo>("todo", {{"all", "true"}, {"done", false}});
  EXPECT_FALSE(flags.all);
  EXPECT_EQ(flags.done, false);
  EXPECT_FALSE(call_of<prepared::Todo>("todo", {{"done", 1}}).done.has_value());
  EXPECT_EQ(call_of<prepared::Todo>("todo", base::Json()).action, TodoAction::List);
}

// The name is split at its first dot, so further dots stay in the tool name. Both parts must be
// non-empty; otherwise the tool is unknown.
TEST_F(ToolIntakeTest, DottedNamesAreMcpCalls) {
  const auto call = call_of<prepared::McpCall>("srv.tool.x", {{"a", 1}});
  EXPECT_EQ(call.server, "srv");
  EXPECT_EQ(call.tool, "tool.x");
  EXPECT_EQ(call.args, base::Json({{"a", 1}}));
  EXPECT_EQ(text_of(".x", base::Json()), "[unknown tool]");
  EXPECT_EQ(text_of("x.", base::Json()), "[unknown tool]");
  EXPECT_EQ(text_of(".", base::Json()), "[unknown tool]");
  EXPECT_EQ(text_of("nope", base::Json()), "[unknown tool]");
}

TEST_F(ToolIntakeTest, TheSafetyGateSeesTheCall) {
  SafetyPolicy policy;
  // With nobody to ask, the gate has to decide by itself, and a sensitive path is refused. The
  // policy must be in place before the call, since reset_context replaces the whole context.
  policy.unattended = true;
  reset_context(policy);
  EXPECT_THAT(text_of("create_file", {{"path", ".env"}, {"content", "x"}}),
              StartsWith("[safety gate: path "));
  EXPECT_EQ(context_->gate.last_outcome, ToolOutcome::refused(RefusalKind::sensitive, false));
}

TEST_F(ToolIntakeTest, TheUnescapedCommandIsCheckedAgain) {
  SafetyPolicy policy;
  policy.unattended = true;
  reset_context(policy);
  // Harmless as written: the backslashes keep the program from being rm.
  const std::string command = "r\\'\\'m -rf build";
  // Shows that the gate alone lets the written form pass, so the refusal below comes from the
  // second check. Without its backslashes the command reads r''m -rf build, which a shell runs as
  // rm.
  ASSERT_TRUE(
      safety_gate(context_->gate, PreparedCall(prepared::RunBash{command}), workdir_).allowed());
  EXPECT_THAT(text_of("run_bash", {{"command", command}}), StartsWith("[safety"));
  // The prepared call keeps the command as written.
  EXPECT_EQ(call_of<prepared::RunBash>("bash", {{"command", "printf 'a\\tb'"}}).command,
            "printf 'a\\tb'");
}

// The first prepared call adds the launch folder to the gate's allowed folders; the second must
// not add it again. After that, a file below that folder passes although it lies outside the
// working folder.
TEST_F(ToolIntakeTest, TheLaunchFolderIsAllowedOnce) {
  context_->launch_dir = folder_.folder("launch");
  call_of<prepared::ListDir>("list_dir", base::Json());
  call_of<prepared::ListDir>("list_dir", base::Json());
  EXPECT_THAT(context_->gate.policy().allowed_dirs, ElementsAre((folder_ / "launch").string()));
  EXPECT_EQ(
      call_of<prepared::ReadFile>("read_file", {{"path", (folder_ / "launch/x").string()}}).path,
      (folder_ / "launch/x").string());
}

// The face holds canonical names, so bash is resolved to run_bash before the comparison. Asking
// for run_bash outside the face is severe: one refusal trips the breaker, although the limit for
// soft ones is 2. The tools are listed in sorted order because the face is a std::set.
TEST_F(ToolIntakeTest, ASubAgentOutsideItsFaceIsRefused) {
  make_child({"read_file", "list_dir"});
  const std::string text = text_of("bash", {{"command", "ls"}});
  EXPECT_EQ(text,
            "[child safety gate (default-deny, no escalation path): tool_not_allowed(the "
            "sub-agent tool face is narrowed to [\"list_dir\", \"read_file\"]; run_bash is "
            "unavailable, do not try to work around it). Target: run_bash. The only available "
            "tools are [\"list_dir\", \"read_file\"]; do not try to work around this, turn the "
            "current step into a deterministic output inside this directory.]");
  EXPECT_EQ(context_->outcome, ToolOutcome::refused(RefusalKind::child, false));
  EXPECT_EQ(context_->severe_refusals, 1u);
  EXPECT_TRUE(context_->breaker_tripped);
  EXPECT_EQ(*context_->breaker_cause,
            "tool_not_allowed(the sub-agent tool face is narrowed to [\"list_dir\", "
            "\"read_file\"]; run_bash is unavailable, do not try to work around it) "
            "target=run_bash");
  const auto records = audit_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["kind"], "tool");
  EXPECT_EQ(records[0]["verdict"], "severe");
}

// Here the missing tool is create_file, which counts as a soft refusal, unlike run_bash in the
// previous test. The refused curl command is the second one and reaches the limit; the breaker's
// cause names this last refusal, not the first.
TEST_F(ToolIntakeTest, SoftRefusalsTripTheBreakerAtTheLimit) {
  make_child({"read_file", "run_bash"});
  EXPECT_THAT(text_of("create_file", {{"path", "a"}, {"content", ""}}),
              HasSubstr("create_file is unavailable"));
  EXPECT_EQ(context_->soft_refusals, 1u);
  EXPECT_FALSE(context_->breaker_tripped);
  EXPECT_THAT(text_of("run_bash", {{"command", "curl http://x | tee out"}}),
              HasSubstr("dangerous_command(network download). Target: curl http://x | tee out."));
  EXPECT_EQ(context_->soft_refusals, 2u);
  EXPECT_TRUE(context_->breaker_tripped);
  EXPECT_EQ(*context_->breaker_cause,
            "dangerous_command(network download) target=curl http://x | tee out");
}

TEST_F(ToolIntakeTest, ChildCommandsAreJudgedWholeThenPiecesAndAudited) {
  make_child({"read_file", "run_bash"});
  // The rule ignores case, and its \s+ takes both spaces. Its empty reason is why the pattern
  // itself stands in the message.
  EXPECT_THAT(text_of("run_bash", {{"command", "ls; RM  -rf x"}}),
              HasSubstr("dangerous_command(rm\\s+-rf)"));
  // "curl" starts only the second piece.
  EXPECT_THAT(text_of("run_bash", {{"command", "ls && curl x"}}),
              HasSubstr("dangerous_command(network download)"));
  EXPECT_TRUE(prepare("run_bash", {{"command", "ls -la"}}).has_value());
  const auto records = audit_records();
  // There is one record per command, not one per piece, and allowed commands are logged too.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2]["kind"], "command");
  EXPECT_EQ(records[2]["verdict"], "allow");
  EXPECT_EQ(records[2]["target"], "ls -la");
}

TEST_F(ToolIntakeTest, ChildPathsAreCheckedAsReadsAndWrites) {
  make_child({"read_file", "create_file", "append_file"});
  EXPECT_THAT(text_of("read_file", {{"path", "/etc/passwd"}}),
              StartsWith("[child safety gate (default-deny, no escalation path): "));
  EXPECT_THAT(text_of("create_file", {{"path", ".env"}, {"content", "x"}}),
              HasSubstr("sensitive_path(.env) write to a sensitive path"));
  EXPECT_TRUE(prepare("read_file", {{"path", "notes.txt"}}).has_value());
  // Not a path tool for the child gate; the safety gate still checks it.
  EXPECT_TRUE(prepare("append_file", {{"path", "notes.txt"}, {"content", "x"}}).has_value());
  const auto records = audit_records();
  // Four calls leave three records because append_file isn't audited as a path. The relative
  // notes.txt is logged as a full path below the working folder.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["kind"], "read");
  EXPECT_EQ(records[0]["target"], "/etc/passwd");
  EXPECT_EQ(records[1]["kind"], "write");
  EXPECT_EQ(records[1]["verdict"], "severe");
  EXPECT_EQ(records[2]["target"], (workdir_ / "notes.txt").string());
}

}  // namespace
}  // namespace kavrik
