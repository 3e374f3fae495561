/*
 * Turns one figure of a summary into display text or a plain double, both steered by the summary's
 * result type.
 */
#include "corvanta_core/records/summary_result.h"

#include <cmath>

#include <fmt/format.h>

#include "corvanta_core/records/values.h"

namespace corvanta {

std::string SummaryResult::format(const base::Json& value,
                                  const std::optional<std::string>& currency) const {
  if (value.is_null()) return "\u2013";
  if (summary.result == "decimal" && value.is_number()) {
    // Rounding comes first, so 3.001 prints as "3" while 2.5 prints as "2.50".
    const double rounded = std::round(value.get<double>() * 100) / 100;
    // NaN differs from its own truncation, so the finite test is what keeps it out of the
    // two-decimal form.
    if (std::isfinite(rounded) && rounded != std::trunc(rounded))
      return fmt::format("{:.2f}", rounded);
    return fmt::format("{:.0f}", rounded);
  }
  // A nameless field carries just the result type, which lets the common formatter do the work.
  return formatValue(Field("", "", summary.result), value, currency);
}

double SummaryResult::magnitude(const base::Json& value) const {
  if (!value.is_number()) return 0;
  const double number = value.get<double>();
  // Money is counted in hundredths: 1250 becomes 12.5. A value that is not a number counts as 0.
  return summary.result == "money" ? number / 100 : number;
}

}  // namespace corvanta
