#pragma once
// Guessing a planned column's type from its header, its planned name and its
// values, together with the reader that turns each non-empty cell into the
// value to store. The rules are tried in a fixed order and the first that
// fits every value decides; a reader is only ever given values it was chosen
// for, so reading the rows of the file cannot fail.
//
// Threading: pure function, safe from any thread; readers are immutable.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "corvanta_core/csv/csv_plan.h"
#include "corvanta_core/csv/local_time_zone.h"
#include "corvanta_core/model.h"

namespace corvanta::detail {

using PlanReader = std::function<base::Json(std::string_view)>;

struct InferredColumn {
  // Without state lists, role and blanks.
  CsvColumn column;
  PlanReader reader;
};

// `values` are the column's trimmed cells that are not empty; `entity` is
// the name of the entity being planned, which a column never links to.
// `namesRecords`, when set, must find a record named by the values before a
// column with values becomes a link.
InferredColumn inferColumn(const AppModel& model, std::string_view header, std::string_view name,
                           const std::vector<std::string_view>& values, std::string_view entity,
                           const LocalTimeZone& zone, const NamesRecords& namesRecords = {});

}  // namespace corvanta::detail
