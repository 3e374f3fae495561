#pragma once
// The operation set_summary: adds, changes, moves or removes a named summary
// of the model (a count, or the sum, average, minimum or maximum of an
// expression over one entity's records, optionally filtered and grouped by a
// field or a date period, shown as a number, table or chart). Runs inside
// the operation framework (see op_context.h); throws OpError with the codes
// missing_argument, bad_name, unknown_summary, name_taken, unknown_entity,
// bad_measure, unknown_field, not_a_date, not_groupable, bad_chart and
// bad_formula.
//
// Threading: as the operation framework.

#include <optional>
#include <string>
#include <string_view>

#include "corvanta_core/ops/args.h"
#include "corvanta_core/ops/op_context.h"

namespace corvanta {

// name (under name, title or label) required; the measure under measure,
// value, aggregate, metric or formula ("sum of total", "sum(total)", "how
// many"; a blank measure removes the summary); the entity under entity, of,
// from or table (required for a new summary); the filter under filter,
// where, when, condition or query; the grouping under group_by, group, by,
// per or grouped_by ("month(date)", "date by week", "customer"); the chart
// under chart, kind, type or show_as. Answers with the summary's line and
// its current figure or number of groups.
std::string setSummary(OpContext& ctx, const Args& args);

// A measure text read as a function (count, sum, avg, min or max) and an
// expression text (none for a plain count or "*"). Throws bad_measure.
struct Measure {
  SummaryFn fn = SummaryFn::Count;
  std::optional<std::string> expr;
  bool operator==(const Measure&) const = default;
};
Measure readMeasure(std::string_view text);

}  // namespace corvanta
