#pragma once
// A computed summary and the grouped rows of a list, as the screens show
// them: each group with its key, its display label and its figure or rows.
//
// Threading: plain values.

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "corvanta_core/model.h"
#include "corvanta_core/records/row_data.h"

namespace corvanta {

struct SummaryGroup {
  // The group's stored key (null for records without one).
  base::Json key;
  std::string label;
  // The figure, or null.
  base::Json value;
};

struct SummaryResult {
  Summary summary;
  Entity entity;
  // The figure of an ungrouped summary; null for a grouped one (and for an
  // avg, min or max over no values).
  base::Json value;
  // The groups of a grouped summary in display order; empty otherwise.
  std::vector<SummaryGroup> groups;

  // The text of one value of this result: "–" for null; a decimal result
  // rounded to two decimals (no decimals when whole); any other value as
  // formatValue shows it for a field of the result's type.
  std::string format(const base::Json& value, const std::optional<std::string>& currency) const;
  // The size of a value for charts: the number (0 for anything else), in
  // currency units for a money result.
  double magnitude(const base::Json& value) const;
};

// Rows of a list grouped by one field.
struct RowGroup {
  std::string label;
  std::vector<RowData> rows;
  // The group's key: the field's value (for a link, the linked id); for a
  // yes/no field true or false; null for the rows without a value.
  base::Json value;
};

// One group of a grouped list, as the list page heads it: the label and key
// that groupRows would give it and the number of its rows.
struct GroupCount {
  std::string label;
  base::Json value;
  std::int64_t count = 0;
};

}  // namespace corvanta
