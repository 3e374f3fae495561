#pragma once
// The rows of a planned file saved as the first records of the entity just
// made for them, in file order, with the links' titles looked up and the
// rows' refusals kept as notes.
//
// Threading: the engine's thread.

#include <cstdint>
#include <string>
#include <vector>

#include "corvanta_core/csv/csv_plan.h"
#include "corvanta_core/records/records.h"
#include "data/import_text.h"

namespace corvanta::detail {

struct NewEntityRows {
  std::int64_t saved = 0;
  // "row <n>: <refusal>" for each row left out, in file order.
  std::vector<std::string> leftOut;
  // Per link column the titles that name no record.
  Unmatched unmatched;
};

// Saves every row of `plan` as a new record of `entity` (the plan's entity,
// made empty in the caller's savepoint). The plan's rows are let go once
// saved. A refused row is left out with its reason; any other failure passes
// up, and the caller rolls back.
NewEntityRows saveNewEntityRows(Records& records, const Entity& entity, CsvPlan& plan);

}  // namespace corvanta::detail
