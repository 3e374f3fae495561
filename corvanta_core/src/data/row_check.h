#pragma once
// The checks a save makes of a row's values before and while it writes
// them, made without writing: values that do not fit their field, states
// outside the flow, required fields left empty, and a unique field's value
// that another record has, and the entity's rules (see RuleCheck). An import's forecast uses it to
// foresee which rows the save would refuse, with the save's own texts.
//
// Threading: use from one thread.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "corvanta_core/csv/local_time_zone.h"
#include "corvanta_core/model.h"

namespace corvanta {

struct RowData;

namespace detail {

class RuleCheck;

// The unique values one run of rows has written so far, with the record
// that holds each.
struct RowWrites {
  std::unordered_map<std::string, std::int64_t> unique;
};

class RowCheck {
 public:
  // `entity` and `zone` must outlive the check.
  RowCheck(const Entity& entity, const LocalTimeZone& zone);

  // The rules to check last, as the save checks them after writing; it
  // must outlive the check.
  void checkRules(RuleCheck& rules) { _rules = &rules; }
  // A stored record, whose unique values other records cannot take; it
  // needs only the values of storedFields().
  void stored(const RowData& row);
  std::vector<std::string> storedFields() const;
  // Why saving the values would be refused, or nothing; when it would not
  // be, the values' unique values are added to `writes` under the record:
  // `id` for an update, `newId` for a new record.
  std::optional<std::string> refusal(const base::Json& values, std::optional<std::int64_t> id,
                                     RowWrites& writes, std::int64_t newId = 0) const;

 private:
  const Entity& _entity;
  const LocalTimeZone& _zone;
  std::vector<const Field*> _unique;
  std::unordered_map<std::string, std::int64_t> _stored;
  RuleCheck* _rules = nullptr;
};

}  // namespace detail
}  // namespace corvanta
