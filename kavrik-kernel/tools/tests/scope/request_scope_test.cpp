/*
 * Checks how a request in plain words is sorted into a scope class, how that result is written to
 * the log, and how the target of a shell redirect is found.
 */
#include "kavrik_tools/scope/request_scope.h"

#include <gtest/gtest.h>

namespace kavrik {
namespace {

TEST(RequestScopeTest, Classes) {
  struct Case {
    std::string_view request;
    ScopeClass expected;
  };
  // Close pairs show what tips the balance: "update the tasks" alone is Mixed, and naming notes.md
  // makes it Tracker. A verb under "Don't" does not count as asked for, so that row is Docs
  // despite "fix". An empty request falls back to Mixed.
  const std::vector<Case> cases = {
      {"Close the three oldest tickets", ScopeClass::Tracker},
      {"Write a design document for the cache", ScopeClass::Docs},
      {"write a design document and implement it", ScopeClass::Mixed},
      {"Fix the bug in parser.py", ScopeClass::Code},
      {"Update the tasks in notes.md", ScopeClass::Tracker},
      {"update the tasks", ScopeClass::Mixed},
      {"Don't fix anything, just update todo.md", ScopeClass::Docs},
      {"Summarise notes.md", ScopeClass::Docs},
      {"refactor the loader and update README.md", ScopeClass::Mixed},
      {"Rename load_config to read_config", ScopeClass::Code},
      {"Never touch the module", ScopeClass::Mixed},
      {"Never touch the main module", ScopeClass::Code},
      {"", ScopeClass::Mixed},
      {"look at main.rs", ScopeClass::Code},
  };
  for (const Case& test : cases) {
    const RequestScope scope = classify_request_scope(test.request);
    EXPECT_EQ(scope_class_name(scope.scope_class), scope_class_name(test.expected)) << test.request;
    EXPECT_EQ(scope.request, test.request);
  }
}

TEST(RequestScopeTest, LogLine) {
  EXPECT_EQ(scope_log_line(classify_request_scope("close the stale tickets in the backlog")),
            "class=tracker guarded (close the stale tickets in the backlog)");
  const std::string long_request = "  fix\n" + std::string(100, 'x');
  // The request is trimmed, its line break becomes a blank, and it is cut to 80 characters: "fix "
  // takes 4, which leaves 76 of the 100 x.
  EXPECT_EQ(scope_log_line(classify_request_scope(long_request)),
            "class=code open (fix " + std::string(76, 'x') + ")");
}

TEST(RequestScopeTest, RedirectTarget) {
  auto match = scope_redirect_pattern().search("cat a >> src/main.rs");
  // Both layers must be checked before the groups are read.
  ASSERT_TRUE(match && *match);
  // Group 1 holds the bare target, without the operator or the blank, for an appending >> as well.
  EXPECT_EQ((*match)->str(1), "src/main.rs");
}

}  // namespace
}  // namespace kavrik
