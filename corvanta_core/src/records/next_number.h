#pragma once
// NextNumber: the next auto number of one field for new rows written one
// after another: the table's highest is read once and counted on while each
// row written takes the number given out; a row written with another number
// has the table read again for the next. Shared by the prepared insert of
// many rows and the import's saver of rows one by one.
//
// Threading: the GUI thread, as the Records it reads through.

#include <cstdint>
#include <optional>

#include "corvanta_core/model.h"
#include "corvanta_core/records/records.h"

namespace corvanta::detail {

class NextNumber {
 public:
  // The number for a new row written without one.
  std::int64_t take(Records& records, const Entity& entity, const Field& field) {
    if (!_next) _next = records.nextNumber(entity, field);
    return *_next;
  }

  // After a row was written with `written` as its number (none when it holds
  // no whole number).
  void wrote(std::optional<std::int64_t> written) {
    if (_next && written == *_next) {
      ++*_next;
      return;
    }
    _next.reset();
  }

 private:
  std::optional<std::int64_t> _next;
};

}  // namespace corvanta::detail
