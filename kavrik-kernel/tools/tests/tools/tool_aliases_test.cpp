/*
 * Checks the two steps that bring a loosely written tool call into the kernel's own form:
 * canonical_tool_name maps foreign tool names to built-in ones, and coerce_arguments turns string
 * values into the types a tool's parameters expect. Coercion changes the JSON object in place and
 * returns a text when a value can't be converted, so the tests look either at the changed
 * arguments or at that text. A string that merely looks odd is not always an error: some values
 * are left alone for a later reader to judge.
 */
#include "kavrik_tools/tools/tool_aliases.h"

#include <gtest/gtest.h>

namespace kavrik {
namespace {

// Matching is exact, so case and spaces count: "Bash" and "bash " come back unchanged. Names that
// are already canonical, dotted MCP names and the empty name pass through as well; whether they
// exist is not decided here.
TEST(ToolAliasesTest, SeventeenForeignNamesAndNothingElse) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"write_file", "create_file"},
      {"save_file", "create_file"},
      {"read_text_file", "read_file"},
      {"cat", "read_file"},
      {"list_directory", "list_dir"},
      {"ls", "list_dir"},
      {"append_to_file", "append_file"},
      {"edit", "edit_file"},
      {"search_code", "search_files"},
      {"grep", "search_files"},
      {"delete", "delete_file"},
      {"bash", "run_bash"},
      {"shell", "run_bash"},
      {"run_shell_command", "run_bash"},
      {"run_command", "run_bash"},
      {"execute_command", "run_bash"},
      {"run_terminal_cmd", "run_bash"},
      {"Bash", "Bash"},
      {"bash ", "bash "},
      {"run_bash", "run_bash"},
      {"srv.tool", "srv.tool"},
      {"", ""},
  };
  for (const auto& [name, canonical] : cases) {
    EXPECT_EQ(canonical_tool_name(name), canonical) << name;
  }
}

// Both sides are JSON text, so the comparison shows a change of type as well as of value: "12" in
// quotes and a bare 12 are different results.
struct CoercionCase {
  std::string tool;
  std::string args;
  // The arguments afterwards, or the error text.
  std::string expected;
};

// Numbers may carry outer spaces, a sign and underscores, so "1_000" gives 1000. Exponents, a bare
// leading or trailing dot and inner spaces are refused. Integers must fit in 64 signed bits:
// 9223372036854775807 converts, one more is an error. Empty and blank strings stay strings without
// an error.
TEST(ToolAliasesTest, CoercionTable) {
  const std::string abc_error =
      "[tool error: read_file argument start_line must be of type number (received the string: "
      "abc); fix it and retry.]";
  // Only parameters with a known type are touched: "old" keeps its string "1" while "all" beside
  // it becomes true. A lone object in "calls" is wrapped in an array, also when it arrives as JSON
  // text, but text that doesn't parse stays as it was. For mcp_call, "args" must parse to an
  // object, so "[1]" remains a string.
  const std::vector<CoercionCase> cases = {
      {"read_file", R"({"start_line":" 12 "})", R"({"start_line":12})"},
      {"read_file", R"({"start_line":"1_000"})", R"({"start_line":1000})"},
      {"read_file", R"({"start_line":"+7"})", R"({"start_line":7})"},
      {"read_file", R"({"start_line":"-3"})", R"({"start_line":-3})"},
      {"read_file", R"({"start_line":"-0"})", R"({"start_line":0})"},
      {"read_file", R"({"start_line":"2.50"})", R"({"start_line":2.5})"},
      {"read_file", R"({"start_line":"-9223372036854775808"})",
       R"({"start_line":-9223372036854775808})"},
      {"read_file", R"({"start_line":"9223372036854775807"})",
       R"({"start_line":9223372036854775807})"},
      {"read_file", R"({"start_line":""})", R"({"start_line":""})"},
      {"read_file", R"({"start_line":"   "})", R"({"start_line":"   "})"},
      {"read_file", R"({"start_line":"abc"})", abc_error},
      {"read_file", R"({"start_line":"12a"})",
       "[tool error: read_file argument start_line must be of type number (received the string: "
       "12a); fix it and retry.]"},
      {"read_file", R"({"start_line":"1e3"})",
       "[tool error: read_file argument start_line must be of type number (received the string: "
       "1e3); fix it and retry.]"},
      {"read_file", R"({"start_line":".5"})",
       "[tool error: read_file argument start_line must be of type number (received the string: "
       ".5); fix it and retry.]"},
      {"read_file", R"({"start_line":"5."})",
       "[tool error: read_file argument start_line must be of type number (received the string: "
       "5.); fix it and retry.]"},
      {"read_file", R"({"start_line":"1.2.3"})",
       "[tool error: read_file argument start_line must be of type number (received the string: "
       "1.2.3); fix it and retry.]"},
      {"read_file", R"({"start_line":"9223372036854775808"})",
       "[tool error: read_file argument start_line must be of type number (received the string: "
       "9223372036854775808); fix it and retry.]"},
      {"read_file", R"({"start_line":"1 2"})",
       "[tool error: read_file argument start_line must be of type number (received the string: "
       "1 2); fix it and retry.]"},
      {"create_file", R"({"replace":"TRUE"})", R"({"replace":true})"},
      {"create_file", R"({"replace":" 0 "})", R"({"replace":false})"},
      {"create_file", R"({"replace":"yes"})",
       "[tool error: create_file argument replace must be of type boolean (received the string: "
       "yes); fix it and retry.]"},
      {"edit_file", R"({"all":"true","old":"1"})", R"({"all":true,"old":"1"})"},
      {"batch_tools", R"({"calls":{"tool":"ls"}})", R"({"calls":[{"tool":"ls"}]})"},
      {"batch_tools", R"({"calls":"[{\"tool\":\"ls\"}]"})", R"({"calls":[{"tool":"ls"}]})"},
      {"batch_tools", R"({"calls":" {\"tool\":\"ls\"} "})", R"({"calls":[{"tool":"ls"}]})"},
      {"batch_tools", R"({"calls":"not json"})", R"({"calls":"not json"})"},
      {"mcp_call", R"({"args":"{\"a\":1}"})", R"({"args":{"a":1}})"},
      {"mcp_call", R"({"args":"[1]"})", R"({"args":"[1]"})"},
      {"todo", R"({"items":"1. a\n2. b"})", R"({"items":"1. a\n2. b"})"},
      {"srv.tool", R"({"start_line":"abc","replace":"yes"})",
       R"({"start_line":"abc","replace":"yes"})"},
      // The parameter whose name sorts first is reported.
      {"read_file", R"({"start_line":"x","end_line":"y"})",
       "[tool error: read_file argument end_line must be of type number (received the string: "
       "y); fix it and retry.]"},
  };
  for (const CoercionCase& c : cases) {
    base::Json args = base::parseJson(c.args);
    // The call modifies args, so the dump below shows the state after coercion; the error text
    // takes its place when there is one.
    const std::optional<std::string> error = coerce_arguments(c.tool, args);
    EXPECT_EQ(error ? *error : base::dumpCompact(args), c.expected) << c.tool << " " << c.args;
  }
}

// The cut keeps the message short however long the value is: of 101 characters only the first 40,
// all x, are shown.
TEST(ToolAliasesTest, ErrorShowsTheFirstFortyCharacters) {
  base::Json args = {{"start_line", std::string(60, 'x') + "\u00e9" + std::string(40, 'y')}};
  EXPECT_EQ(*coerce_arguments("read_file", args),
            "[tool error: read_file argument start_line must be of type number (received the "
            "string: " +
                std::string(40, 'x') + "); fix it and retry.]");
  // The limit counts characters, not bytes. With 39 x before it, the first accented letter is the
  // fortieth character and must appear whole, although it takes two bytes in UTF-8; a cut at byte
  // 40 would split it.
  base::Json accents = {{"start_line", std::string(39, 'x') + "\u00e9\u00e9"}};
  EXPECT_EQ(*coerce_arguments("read_file", accents),
            "[tool error: read_file argument start_line must be of type number (received the "
            "string: " +
                std::string(39, 'x') + "\u00e9); fix it and retry.]");
}

// A decimal with 400 digits before the point is well formed but beyond the range of a double.
// Unlike an oversized integer it gives no error: the argument is replaced by null.
TEST(ToolAliasesTest, HugeFractionBecomesNull) {
  base::Json args = {{"start_line", std::string(400, '9') + ".5"}};
  EXPECT_FALSE(coerce_arguments("read_file", args));
  EXPECT_TRUE(args["start_line"].is_null());
}

}  // namespace
}  // namespace kavrik
