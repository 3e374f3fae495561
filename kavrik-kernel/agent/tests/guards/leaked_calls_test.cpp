/*
 * Checks the reading of tool calls that a model wrote into its reply text instead of making them
 * properly. Table-driven cases run the scanner over JSON, native and function-call notation, and
 * further tests cover the salvage step, which tries the scanner first and then a closing "finish:"
 * remark. Oversized and cut-off inputs check that the readers give up without a result. The last
 * tests cover two decisions about calls: whether a proposed correction is of use, and whether a
 * call only reads.
 */
#include "kavrik_agent/guards/leaked_calls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <string>
#include <vector>

namespace kavrik {
namespace {

using base::Json;

// The scanner asks this about plain names in the native and function-call forms. Dotted names such
// as srv.tool are accepted without being listed here.
bool is_builtin_tool(std::string_view name) {
  return name == "read_file" || name == "run_bash" || name == "finish" || name == "create_file";
}

// Q is the native quote mark in the texts below.
std::string native(std::string text) {
  std::string out;
  // Replaces each capital Q, so a text passed through here cannot contain that letter for its own
  // sake.
  for (const char c : text) out += c == 'Q' ? std::string("<|\"|>") : std::string(1, c);
  return out;
}

// An empty calls list means that the scan must return nothing at all, not an empty result.
struct ScanCase {
  std::string reply;
  std::vector<LeakedCall> calls;
  bool native = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the reply in place of the raw
// bytes of the struct.
void PrintTo(const ScanCase& c, std::ostream* out) { *out << c.reply; }

class LeakScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(LeakScanTest, FindsTheCalls) {
  const ScanCase& c = GetParam();
  const std::optional<LeakScan> scan = scan_leaked_tool_calls(c.reply, is_builtin_tool);
  if (c.calls.empty()) {
    // The streamed part is evaluated only when the check fails, which is when scan holds a value.
    EXPECT_FALSE(scan) << scan->calls.size();
    return;
  }
  ASSERT_TRUE(scan);
  ASSERT_EQ(scan->calls.size(), c.calls.size());
  for (std::size_t i = 0; i < c.calls.size(); ++i) {
    EXPECT_EQ(scan->calls[i].name, c.calls[i].name);
    // Compared as serialised text, so the way a value is written out counts too.
    EXPECT_EQ(base::dumpCompact(scan->calls[i].arguments), base::dumpCompact(c.calls[i].arguments));
  }
  EXPECT_EQ(scan->native, c.native);
}

const Json kPathA = {{"path", "a.txt"}};

// Names are not checked in this form: "a" and "b" pass. An object with one key whose value is an
// object is read as name and arguments, while {"a": 1, "b": {}} has two keys and is no call. In
// the array the stray 3 is skipped. A name or arguments of the wrong type become an empty name and
// an empty object. For the repeated key "path" the later value "b.txt" wins. Unclosed JSON and an
// unclosed tag yield nothing.
INSTANTIATE_TEST_SUITE_P(
    Json, LeakScanTest,
    ::testing::Values(
        ScanCase{R"({"name": "read_file", "arguments": {"path": "a.txt"}})",
                 {{"read_file", kPathA}}},
        ScanCase{R"([{"name":"a","arguments":{}}, 3, {"b": {"x": 1}}])",
                 {{"a", Json::object()}, {"b", {{"x", 1}}}}},
        ScanCase{R"({"name": 5, "arguments": "text"})", {{"", Json::object()}}},
        ScanCase{"Reading it now.\n<tool_call>\n{\"name\": \"read_file\", \"arguments\": "
                 "{\"path\": \"a.txt\"}}\n</tool_call>",
                 {{"read_file", kPathA}}},
        ScanCase{"Reading it now.\n```json\n{\"name\": \"read_file\", \"arguments\": {\"path\": "
                 "\"a.txt\"}}\n```",
                 {{"read_file", kPathA}}},
        ScanCase{R"({"read_file": {"path": "a.txt", "path": "b.txt", "n": 1}})",
                 {{"read_file", {{"path", "b.txt"}, {"n", 1}}}}},
        ScanCase{R"({"a": 1, "b": {}})", {}}, ScanCase{R"({"name": "x")", {}},
        ScanCase{"```python\nprint(1)\n```", {}}, ScanCase{"<tool_call> no close", {}}));

// The native flag is true only when the full native reader took the call. One quoted argument
// inside channel marks or after "xcall" goes to the single-argument form, which leaves the flag
// false and trims the value, so "  ls  " becomes "ls". Adding n:3 inside the channel marks rules
// that form out and nothing is found. An unquoted ls -la or a bad number such as -x drops the
// whole call. 1e999 overflows a double and is stored as null, while +7 is read as 7.
INSTANTIATE_TEST_SUITE_P(
    Native, LeakScanTest,
    ::testing::Values(
        ScanCase{native("call:run_bash{command:Qls -laQ}"),
                 {{"run_bash", {{"command", "ls -la"}}}},
                 true},
        // Two arguments, so that only the native form could read it.
        ScanCase{native("<|tool_call>call:notatool{command:Qls -laQ, n:1}<tool_call|>"), {}},
        // One quoted argument: the single-argument form, which tests no names.
        ScanCase{native("<|tool_call>call:notatool{command:Qls -laQ}<tool_call|>"),
                 {{"notatool", {{"command", "ls -la"}}}}},
        ScanCase{native("<|tool_call>call:srv.tool{n:3,flag:true,list:[1,2.5,null],"
                        "\"k\":\"v\\n\",e:{}}<tool_call|>"),
                 {{"srv.tool",
                   {{"n", 3},
                    {"flag", true},
                    {"list", {1, 2.5, nullptr}},
                    {"k", "v\n"},
                    {"e", Json::object()}}}},
                 true},
        ScanCase{native("<|tool_call>call:run_bash{command:ls -la}<tool_call|>"), {}},
        ScanCase{native("<|tool_call>call:run_bash{1a:Qx}}<tool_call|>"), {}},
        ScanCase{native("<|channel>call:run_bash{command:Qls -laQ, n:3}<channel|>"), {}},
        ScanCase{native("<|channel>call:run_bash{command:Qls -laQ}<channel|>"),
                 {{"run_bash", {{"command", "ls -la"}}}},
                 false},
        ScanCase{native("xcall:run_bash{command:Qls -laQ}"),
                 {{"run_bash", {{"command", "ls -la"}}}}},
        ScanCase{native("run_bash(command: Q  ls  Q)"), {{"run_bash", {{"command", "ls"}}}}},
        ScanCase{native("<|tool_call>call:run_bash{n:1e999, m:+7, o:-x}<tool_call|>"), {}},
        ScanCase{native("<|tool_call>call:run_bash{n:1e999, m:+7}<tool_call|>"),
                 {{"run_bash", {{"n", nullptr}, {"m", 7}}}},
                 true}));

// The reply has to be the call and nothing else, so the same call inside a sentence is ignored, as
// is one with junk after an argument. A 20-digit integer does not fit 64 bits and becomes the
// double 1e20. Brackets inside a quoted value do not end the call.
INSTANTIATE_TEST_SUITE_P(
    Notation, LeakScanTest,
    ::testing::Values(
        ScanCase{"read_file(path='a.txt', start_line=3)",
                 {{"read_file", {{"path", "a.txt"}, {"start_line", 3}}}}},
        ScanCase{"read_file(path='a.txt' junk)", {}}, ScanCase{"unknown(x=1)", {}},
        ScanCase{"finish()", {{"finish", Json::object()}}},
        ScanCase{"srv.do_it(a=\"x y\", b=-2.5, c=null, d=false,\n e=99999999999999999999)",
                 {{"srv.do_it",
                   {{"a", "x y"}, {"b", -2.5}, {"c", nullptr}, {"d", false}, {"e", 1e20}}}}},
        ScanCase{native("run_bash(command=Qecho (hi)Q)"),
                 {{"run_bash", {{"command", "echo (hi)"}}}}},
        ScanCase{"I will call read_file(path='a.txt') next.", {}}));

// The reader must refuse excessive depth instead of exhausting the stack, yet still accept 500
// levels. On success pos ends just behind the value, here 3 + 500 + 500 + 1 = 1004.
TEST(NativeValueTest, DeepNestingYieldsNothing) {
  std::string deep = "{a:" + std::string(100000, '[') + std::string(100000, ']') + "}";
  std::size_t pos = 0;
  EXPECT_FALSE(read_native_value(deep, pos));
  std::string shallow = "{a:" + std::string(500, '[') + std::string(500, ']') + "}";
  // The position is both input and output, so it has to be set back before the next read.
  pos = 0;
  EXPECT_TRUE(read_native_value(shallow, pos));
  EXPECT_EQ(pos, shallow.size());
}

// Bodies cut off where a key or value should start: the reader stops at the
// end of the text (each is read from a buffer of exactly its size, so a
// read past the end is a sanitizer error) and finds no value.
TEST(NativeValueTest, TextsCutOffYieldNothingWithoutReadingPastTheEnd) {
  for (const std::string_view text : {"{", "{ ", "{a:1,", "{\"a\":1, ", "[", "[1,", "{a:"}) {
    // Holds no terminating null. Read in place, the literal would have one more valid byte behind
    // it, and a step too far would go unnoticed.
    auto exact = std::make_unique<char[]>(text.size());
    std::copy(text.begin(), text.end(), exact.get());
    std::size_t pos = 0;
    EXPECT_FALSE(read_native_value(std::string_view(exact.get(), text.size()), pos)) << text;
  }
}

TEST(LeakScanTest, HundredThousandNestedBracketsYieldNoCall) {
  // Covers several readers: bare and balanced brackets, a native argument and a notation argument.
  // The "Q" is added outside native(), so it stays a plain letter.
  for (const std::string& reply :
       {std::string(100000, '['), std::string(100000, '{'),
        std::string(100000, '[') + std::string(100000, ']'),
        native("<|tool_call>call:run_bash{a:") + std::string(100000, '[') + "Q",
        "read_file(a=" + std::string(100000, '(') + ")"}) {
    EXPECT_FALSE(scan_leaked_tool_calls(reply, is_builtin_tool));
  }
}

TEST(SalvageTest, FinishRescue) {
  struct Case {
    std::string reply;
    // Allows the "finish:" remark to be used. It does not affect calls the scan can read, which is
    // why finish(summary=...) still succeeds with false.
    bool rescue;
    // Without a value nothing may be salvaged: the remark is too short ("ok"), is followed by more
    // text, is part of a longer word ("Myfinish"), or rescue is off.
    std::optional<std::string> summary;
    // False when the scan already reads the reply as a call.
    bool from_prose = true;
  };
  const std::vector<Case> cases = {
      {"Done.\nfinish: Created report.md and verified it", true,
       "Created report.md and verified it"},
      {"Done.\nfinish: ok", true, std::nullopt},
      {"finish: Created report.md and verified it\nMore text", true, std::nullopt},
      {"Done.\nfinish: Created report.md and verified it", false, std::nullopt},
      {"finish(summary='Built and tested the parser')", true, "Built and tested the parser", false},
      {"finish(summary=\"Built and tested the parser\" )", false, "Built and tested the parser",
       false},
      {"finish{summary= 'Built and tested the parser'}", true, "Built and tested the parser"},
      {native("finish{summary: QBuilt and tested the parserQ}"), true,
       "Built and tested the parser", false},
      {"All good. FINISH:   Wrote the summary file   \n\n", true, "Wrote the summary file"},
      {"Myfinish: Wrote the summary file", true, std::nullopt},
      {"   ", true, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<SalvagedCalls> salvaged =
        salvage_prose_call(c.reply, c.rescue, is_builtin_tool);
    if (!c.summary) {
      EXPECT_FALSE(salvaged) << c.reply;
      continue;
    }
    ASSERT_TRUE(salvaged) << c.reply;
    ASSERT_EQ(salvaged->calls.size(), 1u);
    EXPECT_EQ(salvaged->calls[0].function.name, "finish");
    EXPECT_EQ(salvaged->calls[0].function.arguments, (Json{{"summary", *c.summary}}));
    EXPECT_EQ(salvaged->finish_rescue, c.from_prose) << c.reply;
    // Stays false even for the row with native quote marks, because the single-argument form reads
    // that one.
    EXPECT_FALSE(salvaged->native);
  }
}

// Once the scan finds a call the closing remark is not consulted, so one call comes back and not
// two.
TEST(SalvageTest, ScannedCallsComeFirst) {
  const auto salvaged = salvage_prose_call(
      native("call:run_bash{command:QlsQ}\nfinish: listed the folder"), true, is_builtin_tool);
  ASSERT_TRUE(salvaged);
  ASSERT_EQ(salvaged->calls.size(), 1u);
  EXPECT_EQ(salvaged->calls[0].function.name, "run_bash");
  EXPECT_FALSE(salvaged->calls[0].extra_content);
  EXPECT_FALSE(salvaged->finish_rescue);
  EXPECT_TRUE(salvaged->native);
}

TEST(CorrectedCallVerdictTest, Table) {
  const Json bash = {{"command", "make"}};
  const Json reordered = {{"b", 1}, {"a", 2}};
  const Json ordered = {{"a", 2}, {"b", 1}};

  // The proposed call and its reason come first, the call being corrected last. Reading a file in
  // place of a shell command is turned down with a message naming both tools.
  auto rejected = corrected_call_verdict("read_file", kPathA, "why", "run_bash", bash);
  EXPECT_EQ(rejected.kind, CorrectionVerdict::Kind::rejected);
  EXPECT_EQ(rejected.message,
            "no corrected call was found; the corrector only proposed read_file, which cannot "
            "change the outcome of run_bash");

  EXPECT_EQ(corrected_call_verdict("run_bash", bash, "r", "run_bash", bash).kind,
            CorrectionVerdict::Kind::same_call);
  // Key order is ignored: the same two pairs written the other way round are still the same call.
  EXPECT_EQ(corrected_call_verdict("srv.x", reordered, "r", "srv.x", ordered).kind,
            CorrectionVerdict::Kind::same_call);

  // A reading tool is acceptable when the call to correct is read_file as well and the path
  // differs.
  auto accepted =
      corrected_call_verdict("read_file", kPathA, "other file", "read_file", {{"path", "b"}});
  EXPECT_EQ(accepted.kind, CorrectionVerdict::Kind::corrected);
  EXPECT_EQ(accepted.name, "read_file");
  EXPECT_EQ(accepted.arguments, kPathA);
  EXPECT_EQ(accepted.reason, "other file");

  // Switching to another tool is allowed when the proposed one writes.
  EXPECT_EQ(corrected_call_verdict("create_file", kPathA, "r", "run_bash", bash).kind,
            CorrectionVerdict::Kind::corrected);
}

TEST(ReadOnlyCallTest, Table) {
  // Stands in for the shell command check, which is_read_only_call consults for run_bash.
  const auto reads = [](std::string_view command) { return command == "ls"; };
  EXPECT_FALSE(is_read_only_call("finish", Json::object(), reads));
  EXPECT_FALSE(is_read_only_call("edit_file", Json::object(), reads));
  EXPECT_TRUE(is_read_only_call("web_fetch", Json::object(), reads));
  EXPECT_TRUE(is_read_only_call("run_bash", {{"command", "ls"}}, reads));
  EXPECT_FALSE(is_read_only_call("run_bash", {{"command", "make"}}, reads));
  // A command that is not a string makes the call count as writing.
  EXPECT_FALSE(is_read_only_call("run_bash", {{"command", 3}}, reads));
  // A missing command reaches the check as an empty string; this predicate accepts just that,
  // which makes it visible.
  EXPECT_TRUE(is_read_only_call("run_bash", Json::object(),
                                [](std::string_view command) { return command.empty(); }));
}

}  // namespace
}  // namespace kavrik
