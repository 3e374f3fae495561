/*
 * Pins the exact text that the enums convert to, and for statuses the parse back, so a changed
 * spelling fails here.
 */
#include "holdra/types.h"

#include <gtest/gtest.h>

namespace holdra {
namespace {

TEST(TypesTest, StatusesRoundTripThroughTheirStoredNames) {
  // The table is filled by hand: a new status goes untested until it gets a row.
  const std::pair<EntryStatus, const char*> cases[] = {
      {EntryStatus::pending, "pending"},     {EntryStatus::processing, "processing"},
      {EntryStatus::completed, "completed"}, {EntryStatus::deadLetter, "deadLetter"},
      {EntryStatus::expired, "expired"},
  };
  for (const auto& [status, name] : cases) {
    EXPECT_EQ(statusName(status), name);
    EXPECT_EQ(parseStatus(name), status);
    // One operand must be a std::string, since two character pointers cannot be added.
    EXPECT_EQ(toString(status), std::string("EntryStatus.") + name);
  }
  // Matching is case-sensitive, and a miss gives nullopt, not a default status.
  EXPECT_EQ(parseStatus("Pending"), std::nullopt);
}

TEST(TypesTest, TextFormsOfConflictRulesAndSynchronousLevels) {
  EXPECT_EQ(toString(StoreConflict::replace), "StoreConflict.replace");
  EXPECT_EQ(toString(StoreConflict::ignore), "StoreConflict.ignore");
  EXPECT_EQ(toString(SqliteSynchronous::normal), "SqliteSynchronous.normal");
  // The keyword is bare upper case, unlike toString's "SqliteSynchronous.normal".
  EXPECT_EQ(pragmaKeyword(SqliteSynchronous::normal), "NORMAL");
  EXPECT_EQ(pragmaKeyword(SqliteSynchronous::full), "FULL");
  EXPECT_EQ(toString(SqliteSynchronous::off), "SqliteSynchronous.off");
}

}  // namespace
}  // namespace holdra
