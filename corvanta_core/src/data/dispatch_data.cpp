// Routing of the data operations and the conversion of their failures.

#include "corvanta_core/csv/csv_error.h"
#include "corvanta_core/data/data.h"
#include "corvanta_core/ops/op_error.h"
#include "corvanta_core/ops/operations.h"
#include "corvanta_core/records/record_error.h"
#include "data/data_ops.h"

namespace corvanta {

namespace detail::data_ops {

OpResult importCsv(Data& data, const Args& args, const Turn& turn) {
  return data.importAny(args, turn);
}
OpResult addRecord(Data& data, const Args& args, const Turn&) { return data.addRecord(args); }
OpResult find(Data& data, const Args& args, const Turn&) { return data.find(args); }
OpResult discussion(Data& data, const Args& args, const Turn&) { return data.discussion(args); }
OpResult usePattern(Data& data, const Args& args, const Turn& turn) {
  return data.applyPattern(args.values(), turn);
}

}  // namespace detail::data_ops

bool isDataOperation(std::string_view op) { return isDataOp(opName(op)); }

Data::Data(CorvantaApp& app, const LocalTimeZone& zone) : _app(app), _zone(zone) {}

OpResult Data::dispatchData(const std::string& op, const base::Json& args,
                            const std::optional<std::string>& turn) {
  // Any other name is read as a find.
  const OpName name = opName(op);
  const OpId id = isDataOp(name) ? name.id() : OpId::Find;
  try {
    return operation(id).apply.dataFunction()(*this, Args(op, args), turn);
  } catch (const OpError& error) {
    return OpResult::failure(error);
  } catch (const RecordError& error) {
    return OpResult::failure(OpError("refused", error.what()));
  } catch (const CsvError& error) {
    return OpResult::failure(OpError("bad_csv", error.what()));
  }
}

}  // namespace corvanta
