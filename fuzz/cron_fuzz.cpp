// Cron expressions: any text is a schedule or a FormatError; a schedule's
// next tick over a day is found without running away.

#include <chrono>

#include "fuzz_input.h"
#include "stenza/cron.h"
#include "stenza/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const stenza::CronSchedule schedule = stenza::parseCronExpression(fuzz::text(data, size));
    const base::WallTime start = base::fromUnixMillis(1'767'225'600'000);
    (void)stenza::latestTick(schedule, start, start + std::chrono::hours(24));
  } catch (const stenza::FormatError&) {
  }
  return 0;
}
