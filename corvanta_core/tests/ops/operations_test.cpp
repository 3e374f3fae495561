/*
 * Pins down the operation table and the two refusals tested here: an unknown operation and a
 * missing argument. The table checks need no database, while the others send calls through apply()
 * on the engine fixture. After a refused call they look at the journal, and for the unknown
 * operation also at the schema, to show that nothing was written.
 */
#include "corvanta_core/ops/operations.h"

#include <gtest/gtest.h>

#include "corvanta_core/ops/error_codes.h"
#include "engine_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

TEST(OperationsTest, ListsTheTwentyOperationsInOrder) {
  EXPECT_EQ(operationNames(),
            "set_entity, set_field, set_ref, set_lines, tune, set_note, rename, remove, show, "
            "set_states, set_transition, set_formula, set_rule, set_list, set_view, set_summary, "
            "set_automation, set_step, revert, restore");
  EXPECT_NE(findOperation("set_lines"), nullptr);
  // The lookup is case-sensitive, so a name with capitals finds nothing.
  EXPECT_EQ(findOperation("Set_Lines"), nullptr);
}

TEST(OperationsTest, ErrorCodesAreUniqueLowerCaseWords) {
  std::set<std::string_view> seen;
  for (const ErrorCode& code : kOpErrorCodes) {
    // insert() reports false for a value already in the set, so a repeated code fails here and is
    // printed.
    EXPECT_TRUE(seen.insert(code.code).second) << code.code;
    for (char c : code.code) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_') << code.code;
  }
  EXPECT_TRUE(seen.contains("needs_consent"));
  EXPECT_EQ(kEngineErrorCodes.size(), 6u);
}

class OperationRunTest : public EngineTest {};

TEST_F(OperationRunTest, UnknownOperationNamesEveryOperationAndWritesNothing) {
  const std::string before = schema();
  OpResult result = apply("make_table", Json{{"name", "x"}});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.code, "unknown_op");
  EXPECT_EQ(result.text,
            "error unknown_op: no operation \"make_table\". operations: " + operationNames());
  EXPECT_EQ(schema(), before);
  EXPECT_EQ(journalRows(), 0);
}

TEST_F(OperationRunTest, EveryOperationChecksItsRequiredArguments) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"set_entity", "set_entity needs \"name\""},
      {"set_field", "set_field needs \"entity\""},
      {"set_ref", "set_ref needs \"from\""},
      {"set_lines", "set_lines needs \"entity\""},
      {"tune", "tune needs \"prop\""},
      {"rename", "rename needs \"name\""},
      {"remove", "remove needs \"name\""},
      {"set_states", "set_states needs \"entity\""},
      {"set_transition", "set_transition needs \"entity\""},
      {"set_formula", "set_formula needs \"entity\""},
      {"set_rule", "set_rule needs \"entity\""},
      {"set_list", "set_list needs \"entity\""},
      {"set_view", "set_view needs \"entity\""},
      {"set_summary", "set_summary needs \"name\""},
      {"set_automation", "set_automation needs \"entity\""},
      {"set_step", "set_step needs \"automation\""},
      {"revert", "revert needs \"to_version\""},
      {"restore", "restore needs \"archive\""},
  };
  for (const auto& [op, message] : cases) {
    // The argument passed is one the operation does not ask for, so the message names the first
    // argument it looks for.
    OpResult result = apply(op, Json{{"unrelated", "x"}});
    EXPECT_EQ(result.code, "missing_argument") << op;
    EXPECT_EQ(result.text, std::string("error missing_argument: ") + message);
  }
  // Arguments are reported one at a time: with "entity" given, the next one lacking is "name".
  // Below, rename accepts "target" in place of "name" and so goes on to ask for "new_name".
  EXPECT_EQ(apply("set_field", Json{{"entity", "x"}}).text,
            "error missing_argument: set_field needs \"name\"");
  EXPECT_EQ(apply("rename", Json{{"target", "x"}}).text,
            "error missing_argument: rename needs \"new_name\"");
  EXPECT_EQ(journalRows(), 0);
}

}  // namespace
}  // namespace corvanta::testing
