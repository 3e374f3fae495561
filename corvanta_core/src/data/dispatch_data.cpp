// Routing of the data operations and the conversion of their failures.

#include "corvanta_core/csv/csv_error.h"
#include "corvanta_core/data/data.h"
#include "corvanta_core/ops/op_error.h"
#include "corvanta_core/ops/operations.h"
#include "corvanta_core/records/record_error.h"
#include "data/data_ops.h"
#include "engine/app_access.h"
#include "engine/kept_asks.h"

namespace corvanta {

namespace detail::data_ops {

OpResult importCsv(Data& data, const Args& args, const Turn& turn) {
  return data.importAny(args, turn);
}
// The calls that add, find or discuss drop the turn, while an import and a pattern get it, because
// those two hand it on.
OpResult addRecord(Data& data, const Args& args, const Turn&) { return data.addRecord(args); }
OpResult find(Data& data, const Args& args, const Turn&) { return data.find(args); }
OpResult discussion(Data& data, const Args& args, const Turn&) { return data.discussion(args); }
OpResult usePattern(Data& data, const Args& args, const Turn& turn) {
  return data.applyPattern(args.values(), turn);
}

}  // namespace detail::data_ops

bool isDataOperation(std::string_view op) { return isDataOp(opName(op)); }

Data::Data(CorvantaApp& app, const LocalTimeZone& zone, std::string actor)
    : _app(app), _zone(zone), _actor(std::move(actor)) {}

Data::~Data() = default;

// Copies the questions stored after `since` out of the database and adds them to _asked. It has to
// run before the steps are rolled back, as NewEntityRun::makeEntity does, because afterwards they
// can no longer be read.
void Data::keepAsks(std::int64_t since) {
  std::vector<detail::KeptAsk> asks = detail::asksSince(detail::AppAccess::db(_app), since);
  _asked.insert(_asked.end(), asks.begin(), asks.end());
}

OpResult Data::dispatchData(const std::string& op, const base::Json& args,
                            const std::optional<std::string>& turn) {
  // Any other name is read as a find.
  const OpName name = opName(op);
  // The id falls back to Find, but Args still gets the name the caller used, so a message such as
  // "… needs "entity"" quotes the caller's own word.
  const OpId id = isDataOp(name) ? name.id() : OpId::Find;
  return answered([&] { return operation(id).apply.dataFunction()(*this, Args(op, args), turn); });
}

// Runs the work and turns its three expected kinds of exception into a failed result. _asked is
// emptied first so that questions kept by an earlier operation are not asked again with this one.
// An exception of another kind passes through, and askAgain is then not reached.
OpResult Data::answered(const std::function<OpResult()>& work) {
  _asked.clear();
  // The lambda is called on the spot, so that a return from the try block or from a handler still
  // leads on to askAgain below.
  OpResult result = [&] {
    try {
      return work();
    } catch (const OpError& error) {
      return OpResult::failure(error);
    } catch (const RecordError& error) {
      return OpResult::failure(OpError(OpErrorCode::Refused, error.what()));
    } catch (const CsvError& error) {
      return OpResult::failure(OpError(OpErrorCode::BadCsv, error.what()));
    }
  }();
  // The failure says the person has been asked: the question outlasts the
  // rollback of the operation's steps.
  detail::askAgain(detail::AppAccess::db(_app), _asked);
  return result;
}

}  // namespace corvanta
