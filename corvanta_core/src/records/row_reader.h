#pragma once
// Turns the rows of a list statement into RowData, by the result columns
// its plan chose.
//
// Threading: use with one statement at a time.

#include <optional>
#include <string>

#include "base/sqlite.h"
#include "corvanta_core/csv/local_time_zone.h"
#include "corvanta_core/records/row_data.h"
#include "records/list_plan.h"

namespace corvanta::detail {

class RowReader {
 public:
  // The plan and zone must outlive the reader.
  RowReader(const ListPlan& plan, std::optional<std::string> currency, const LocalTimeZone& zone);

  // The row the statement stands on; the statement was made from the plan.
  RowData read(const base::Statement& statement) const;

 private:
  const ListPlan& _plan;
  std::optional<std::string> _currency;
  const LocalTimeZone& _zone;
};

// The value of one result column as JSON.
base::Json columnJson(const base::Statement& statement, int column);

}  // namespace corvanta::detail
