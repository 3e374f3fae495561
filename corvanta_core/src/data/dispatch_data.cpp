// Routing of the data operations and the conversion of their failures.

#include <array>

#include "corvanta_core/csv/csv_error.h"
#include "corvanta_core/data/data.h"
#include "corvanta_core/ops/op_error.h"
#include "corvanta_core/records/record_error.h"

namespace corvanta {

bool isDataOperation(std::string_view op) {
  constexpr std::array<std::string_view, 5> kNames = {"import_csv", "entity_from_csv", "add_record",
                                                      "find", "discussion"};
  return std::find(kNames.begin(), kNames.end(), op) != kNames.end();
}

Data::Data(CorvantaApp& app, const LocalTimeZone& zone) : _app(app), _zone(zone) {}

OpResult Data::dispatchData(const std::string& op, const base::Json& args,
                            const std::optional<std::string>& turn) {
  try {
    const Args read(op, args);
    if (op == "import_csv" || op == "entity_from_csv") return importAny(read, turn);
    if (op == "add_record") return addRecord(read);
    if (op == "discussion") return discussion(read);
    return find(read);
  } catch (const OpError& error) {
    return OpResult::failure(error);
  } catch (const RecordError& error) {
    return OpResult::failure(OpError("refused", error.what()));
  } catch (const CsvError& error) {
    return OpResult::failure(OpError("bad_csv", error.what()));
  }
}

}  // namespace corvanta
