/*
 * Checks the text log kept for each session. A registry hands out handles to open logs; lines
 * written through a handle are stamped and appended, and a log sink copies warnings to the logs
 * that are open at that moment. A setting can switch the log off, in which case opening gives no
 * handle and creates no file.
 */
#include "kavrik_conversation/sessions/session_log.h"

#include <gtest/gtest.h>

#include <string>

#include <base/files.h>
#include <base/log.h>
#include <base/log_sink.h>
#include <base/testing/temp_dir.h>

namespace kavrik {
namespace {

namespace fs = std::filesystem;

class SessionLogTest : public ::testing::Test {
 protected:
  base::testing::TempDir home_;
  fs::path folder_ = home_.path() / "sessions";
  base::ManualClock clock_;
  SessionLogRegistry registry_{clock_};
  // The clock is never advanced in these tests, so one stamp fits every line. It reads clock_ and
  // must stay below it.
  std::string stamp_ = base::formatLocal(clock_.now(), "%Y-%m-%d %H:%M:%S");

  std::string read(std::string_view name) {
    auto text = base::readFile(folder_ / (std::string(name) + ".log"));
    return text ? *text : "<missing>";
  }
};

TEST_F(SessionLogTest, SettingSwitchesTheLog) {
  EXPECT_TRUE(open_session_log(registry_, folder_, "on", std::nullopt));
  EXPECT_TRUE(fs::exists(folder_ / "on.log"));
  // Case and surrounding spaces do not matter in the off values.
  for (const char* off : {"0", " OFF ", "No", "false"}) {
    EXPECT_FALSE(open_session_log(registry_, folder_, "off", off)) << off;
  }
  EXPECT_FALSE(fs::exists(folder_ / "off.log"));
  base::LogCapture capture;
  // An unknown value leaves the log on and is reported as a warning.
  EXPECT_TRUE(open_session_log(registry_, folder_, "maybe", "maybe"));
  EXPECT_TRUE(capture.contains("kavrik.config", "AGENT_SESSION_LOG=maybe"));
  EXPECT_FALSE(open_session_log(registry_, folder_, "../x", std::nullopt));
}

TEST_F(SessionLogTest, LinesAreStampedAndBlankOnesDropped) {
  auto log = open_session_log(registry_, folder_, "s", std::nullopt);
  ASSERT_TRUE(log);
  // Blank lines are dropped and the carriage return is removed. For a multi-line error, only the
  // first line carries the [error] tag.
  write_session_log(*log, "a\n\n  \nb\r\n");
  log_error_event(*log, "first\nsecond");
  log_trace_line(*log, "[stopped] cancelled by user");
  EXPECT_EQ(read("s"), stamp_ + " a\n" + stamp_ + " b\n" + stamp_ + " [error] first\n" + stamp_ +
                           " second\n" + stamp_ + " [stopped] cancelled by user\n");
  // Releases the log before it is opened again, which must append and not start the file over.
  log.reset();
  auto again = open_session_log(registry_, folder_, "s", std::nullopt);
  write_session_log(*again, "c");
  EXPECT_TRUE(read("s").ends_with(" b\n" + stamp_ + " [error] first\n" + stamp_ + " second\n" +
                                  stamp_ + " [stopped] cancelled by user\n" + stamp_ + " c\n"));
}

TEST_F(SessionLogTest, WarningsReachEveryOpenLog) {
  // Warnings are forwarded only while this registration lives.
  base::LogSinkRegistration forwarding(forward_warning_to_session_logs(registry_));
  auto one = open_session_log(registry_, folder_, "one", std::nullopt);
  auto two = open_session_log(registry_, folder_, "two", std::nullopt);
  base::logger("kavrik.test")->info("not copied");
  base::logger("kavrik.test")->warn("disk {}", "low");
  // Closed between the two messages, so the second one reaches only the log still open.
  two.reset();
  base::logger("kavrik.test")->error("gone");
  EXPECT_EQ(read("one"), stamp_ + " [warn] WARN kavrik.test: disk low\n" + stamp_ +
                             " [warn] ERROR kavrik.test: gone\n");
  EXPECT_EQ(read("two"), stamp_ + " [warn] WARN kavrik.test: disk low\n");
}

}  // namespace
}  // namespace kavrik
