#include "kavrik_tools/safety/audit_log.h"

#include <gtest/gtest.h>

#include "kavrik_conversation/text/path_helpers.h"
#include "support/temp_tree.h"

namespace kavrik {
namespace {

using kavrik::testing::TempTree;
using namespace std::chrono_literals;

std::vector<base::Json> read_records(const std::filesystem::path& file) {
  std::vector<base::Json> records;
  auto text = read_text_file(file);
  if (!text) return records;
  std::size_t start = 0;
  while (start < text->size()) {
    const std::size_t end = text->find('\n', start);
    records.push_back(base::Json::parse(text->substr(start, end - start)));
    start = end + 1;
  }
  return records;
}

TEST(AuditLog, AppendsOneCompactRecordPerLine) {
  TempTree tree;
  base::ManualClock clock(base::fromUnixMillis(1'765'000'000'123));
  AuditLog log(tree.path(), tree / "audit.log", clock);
  append_audit_record(log, "write", "../x", AuditVerdict::severe, "outside");
  clock.advance(1000ms);
  append_audit_record(log, "tool", "web_fetch", AuditVerdict::allow, "");
  EXPECT_EQ(log.record_count(), 2u);

  auto text = read_text_file(tree / "audit.log");
  ASSERT_TRUE(text.has_value());
  const std::string first_line = text->substr(0, text->find('\n'));
  // TZ=UTC in the test environment makes local time UTC.
  EXPECT_EQ(first_line,
            "{\"ts\":\"" +
                base::formatLocal(base::fromUnixMillis(1'765'000'000'123), "%Y-%m-%d %H:%M:%S") +
                "\",\"mono\":1765000000.123,\"kind\":\"write\",\"target\":\"../x\","
                "\"verdict\":\"severe\",\"severity\":\"severe\",\"reason\":\"outside\","
                "\"workdir\":\"" +
                tree.path().string() + "\"}");
  const auto records = read_records(tree / "audit.log");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]["verdict"], "allow");
  EXPECT_EQ(records[1]["reason"], "");
  EXPECT_DOUBLE_EQ(records[1]["mono"].get<double>(), 1765000001.123);
}

TEST(AuditLog, RecordsWithinOneMillisecondShareMono) {
  TempTree tree;
  base::ManualClock clock(base::fromUnixMillis(1'765'000'000'000));
  AuditLog log(tree.path(), tree / "audit.log", clock);
  append_audit_record(log, "read", "a", AuditVerdict::allow, "");
  clock.set(clock.now() + std::chrono::microseconds(400));
  append_audit_record(log, "read", "b", AuditVerdict::allow, "");
  const auto records = read_records(tree / "audit.log");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["mono"], records[1]["mono"]);
}

TEST(AuditLog, MonoBeforeEpochIsZero) {
  const base::Json record =
      audit_record_json(base::fromUnixMillis(-5000), "read", "x", AuditVerdict::deny, "r", "/w");
  EXPECT_EQ(record["mono"], 0);
}

TEST(AuditLog, TargetCutToThreeHundredCharacters) {
  TempTree tree;
  base::ManualClock clock;
  AuditLog log(tree.path(), tree / "audit.log", clock);
  append_audit_record(log, "command", std::string(500, 'x'), AuditVerdict::deny, "r");
  const auto records = read_records(tree / "audit.log");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["target"], std::string(300, 'x'));
}

TEST(AuditLog, MissingFolderIsIgnoredButCounted) {
  TempTree tree;
  base::ManualClock clock;
  AuditLog log(tree.path(), tree / "no/such/dir/audit.log", clock);
  append_audit_record(log, "read", "a", AuditVerdict::allow, "");
  EXPECT_EQ(log.record_count(), 1u);
  EXPECT_FALSE(std::filesystem::exists(tree / "no"));
}

TEST(JsonValueText, Forms) {
  EXPECT_EQ(json_value_text(base::Json("a/b")), "a/b");
  EXPECT_EQ(json_value_text(base::Json(nullptr)), "");
  EXPECT_EQ(json_value_text(base::Json::array({1, 2})), "[1,2]");
  EXPECT_EQ(json_value_text(base::Json(3)), "3");
  EXPECT_EQ(json_value_text(base::Json(true)), "true");
  EXPECT_EQ(json_value_text(base::Json{{"k", "v"}}), "{\"k\":\"v\"}");
}

}  // namespace
}  // namespace kavrik
