// CSV text: planning an entity from any file, and reading every planned
// row. A file that cannot be planned is a CsvError; nothing else may escape.

#include <chrono>
#include <string>

#include "corvanta_core/csv/csv_plan.h"
#include "fuzz_input.h"

namespace {

// Local times read two hours east of UTC, whatever the machine's zone.
class FixedZone final : public corvanta::LocalTimeZone {
 public:
  base::WallTime toUtc(const base::LocalTime& local) const override {
    using namespace std::chrono;
    const sys_days day = year_month_day{year{local.year}, month{static_cast<unsigned>(local.month)},
                                        std::chrono::day{static_cast<unsigned>(local.day)}};
    return base::WallTime(day) + hours(local.hour - 2) + minutes(local.minute) +
           seconds(local.second);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const corvanta::AppModel model("shop");
  static const FixedZone zone;
  try {
    const corvanta::CsvPlan plan =
        corvanta::planCsv(model, std::string(fuzz::text(data, size)), "thing", "document", zone);
    for (const base::Json& row : plan.rows) (void)base::dumpCompact(row);
  } catch (const corvanta::CsvError&) {
  }
  return 0;
}
