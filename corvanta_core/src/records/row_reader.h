#pragma once
// Turns the rows of a list statement into RowData, by the result columns its
// plan gives each value and title; and JSON values into bound SQL values.
//
// Threading: use with the statement it was made for.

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

  // Fills the empty `row` from the statement's current row.
  void read(const base::Statement& statement, RowData& row) const;

 private:
  const ListPlan& _plan;
  std::optional<std::string> _currency;
  const LocalTimeZone& _zone;
};

// The value of one result column as JSON.
base::Json columnJson(const base::Statement& statement, int column);

// A JSON value as bound to SQL: null as NULL, booleans as 1 or 0, numbers as
// they are, strings as text, arrays and objects as their compact JSON text.
base::SqlValue sqlValueOf(const base::Json& value);
// The same, moving a string's text out of the value.
base::SqlValue sqlValueOf(base::Json&& value);

}  // namespace corvanta::detail
