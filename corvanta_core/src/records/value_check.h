#pragma once
// ValueCheck: how a save settles a record's values before it writes them,
// field by field: a new record's auto number and first state, a state held
// to the entity's flow, every other value coerced for its field, and the
// required fields left empty. It gathers the problems and the missing
// fields and answers the save's refusal for them, in the save's texts.
// Records' save, the prepared insert of many rows and the import's check
// of rows it has not written all settle values through it.
//
// Threading: use from one thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "corvanta_core/csv/local_time_zone.h"
#include "corvanta_core/model.h"
#include "corvanta_core/records/record_error.h"
#include "corvanta_core/sql_names.h"

namespace corvanta::detail {

// The first state of the entity's flow; null without states or with an
// empty order.
base::Json firstState(const Entity& entity);

// The refusal of a value a unique column holds already: the column's name
// in title case and " must be unique".
std::string notUniqueText(std::string_view column);

// Where a new record's auto number comes from when it is given none.
class AutoNumbers {
 public:
  virtual std::int64_t next(const Field& field) = 0;

 protected:
  ~AutoNumbers() = default;
};

class ValueCheck {
 public:
  // `entity` and `zone` must outlive the check.
  ValueCheck(const Entity& entity, const LocalTimeZone& zone) : _entity(entity), _zone(zone) {}

  // Settles the value of one field with a column that the save writes:
  // `value` is the given value (null when not given). Answers the value to
  // write, or nothing when the field is left unwritten: an auto number that
  // stays null, and a value refused, which is noted as a problem. `numbers`
  // (may be null) gives a new record's auto numbers; without it auto-number
  // fields are left out, as by a check that cannot know them. Failures of
  // coercion other than a refusal pass on.
  std::optional<base::Json> settle(const Field& field, base::Json value, bool isNew,
                                   AutoNumbers* numbers);

  // Settles the values (by field name) of a new record or of an existing
  // one: every field with a column for a new record, the given ones for an
  // existing one, in the entity's order. Calls `write(field, value)` for
  // each value to write.
  template <typename Write>
  void settleAll(const base::Json& values, bool isNew, AutoNumbers* numbers, Write&& write) {
    for (const Field& field : _entity.fields) {
      if (!hasColumn(field)) continue;
      const auto given = values.is_object() ? values.find(field.name) : values.end();
      const bool isGiven = values.is_object() && given != values.end();
      if (!isNew && !isGiven) continue;
      std::optional<base::Json> value =
          settle(field, isGiven ? *given : base::Json(), isNew, numbers);
      if (value) write(field, std::move(*value));
    }
  }

  // The refusal of what was settled: the problems joined by ". " (naming
  // the fields whose values coercion refused), else "Required: " and the
  // labels of the required fields left empty (naming them); nothing when
  // the values can be written.
  std::optional<RecordError> refusal() const;
  // Throws refusal(), when there is one.
  void raise() const;
  // Forgets what was noted, for the next record; keeps the room.
  void clear();

 private:
  const Entity& _entity;
  const LocalTimeZone& _zone;
  std::vector<std::string> _problems;
  std::vector<std::string> _refused;
  std::vector<const Field*> _missing;
};

}  // namespace corvanta::detail
