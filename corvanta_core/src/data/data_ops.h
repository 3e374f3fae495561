#pragma once
// The data operations as the operation table names them: each runs on a
// Data object with the call's arguments and the batch's turn.
//
// Threading: the GUI thread.

#include <optional>
#include <string>

#include "corvanta_core/data/data.h"
#include "corvanta_core/ops/args.h"
#include "corvanta_core/ops/op_result.h"

namespace corvanta::detail::data_ops {

using Turn = std::optional<std::string>;

// import_csv and its synonym entity_from_csv.
OpResult importCsv(Data& data, const Args& args, const Turn& turn);
OpResult addRecord(Data& data, const Args& args, const Turn& turn);
OpResult find(Data& data, const Args& args, const Turn& turn);
OpResult discussion(Data& data, const Args& args, const Turn& turn);
OpResult usePattern(Data& data, const Args& args, const Turn& turn);

}  // namespace corvanta::detail::data_ops
