/*
 * Checks that LogCapture records messages with their logger and level, and that LogFilter turns a
 * text into levels by logger name.
 */
#include "base/log.h"

#include <gtest/gtest.h>

using namespace base;

TEST(Log, CaptureSeesNamedLoggers) {
  LogCapture capture;
  logger("chronikel.SnapshotManager")->warn("snapshot of {} failed", "a-1");
  logger("other")->debug("quiet");
  EXPECT_TRUE(capture.contains("chronikel.SnapshotManager", "snapshot of a-1 failed"));
  auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].level, spdlog::level::warn);
  EXPECT_EQ(entries[1].logger, "other");
}

TEST(Log, FilterParsesDefaultAndPerLoggerLevels) {
  // The more specific entry wins: kavrik.agent gets trace although kavrik=debug covers it too. A
  // name matches by whole dotted parts, so kavrikx falls back to warn, as does bad, whose level is
  // unknown.
  auto filter = LogFilter::parse("warn,kavrik=debug,kavrik.agent=trace,bad=nonsense");
  EXPECT_EQ(filter.defaultLevel, spdlog::level::warn);
  EXPECT_EQ(filter.levelFor("stenza"), spdlog::level::warn);
  EXPECT_EQ(filter.levelFor("kavrik.mcp"), spdlog::level::debug);
  EXPECT_EQ(filter.levelFor("kavrik.agent"), spdlog::level::trace);
  EXPECT_EQ(filter.levelFor("kavrikx"), spdlog::level::warn);
  EXPECT_EQ(filter.levelFor("bad"), spdlog::level::warn);
  EXPECT_EQ(LogFilter::parse("").defaultLevel, spdlog::level::info);
}
