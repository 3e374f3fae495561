#pragma once
// Turns the rows of a list statement into RowData: which result column holds
// which value, worked out once per statement from its column names.
//
// Threading: use with the statement it was made for.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/sqlite.h"
#include "corvanta_core/csv/local_time_zone.h"
#include "corvanta_core/records/row_data.h"
#include "records/list_plan.h"

namespace corvanta::detail {

class RowReader {
 public:
  // The plan and zone must outlive the reader.
  RowReader(const ListPlan& plan, const base::Statement& statement,
            std::optional<std::string> currency, const LocalTimeZone& zone);

  RowData read(const base::Statement& statement) const;

 private:
  struct TitleColumn {
    const ListLink* link;
    int column;
  };

  const ListPlan& _plan;
  std::optional<std::string> _currency;
  const LocalTimeZone& _zone;
  int _idColumn = -1;
  // Key in RowData::values and result column (-1: the table lacks it).
  std::vector<std::pair<std::string, int>> _values;
  std::vector<TitleColumn> _titles;
};

// The value of one result column as JSON.
base::Json columnJson(const base::Statement& statement, int column);

}  // namespace corvanta::detail
