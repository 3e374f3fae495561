#pragma once
// The entity's rules checked on a row as a save would write it, without
// writing: each rule's condition runs over a one-row table of the row's
// values in their stored form (for an update, the stored row with the new
// values over it), on the connection of the Records given, which may be a
// reader's. A rule whose condition cannot be worked out that way (it reads
// the entity's own table or its links again, or a column the save fills
// itself), and a rule of another entity reading this one through a link,
// is not checked: it is named in a note instead, for the rows it refuses
// could not be told.
//
// Threading: use from the thread of the Records.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "corvanta_core/model.h"

namespace base {
class Database;
class Statement;
}  // namespace base

namespace corvanta {

class RecordReads;

namespace detail {

class RuleCheck {
 public:
  // `records` and `entity` must outlive the check.
  RuleCheck(RecordReads records, const Entity& entity);
  ~RuleCheck();
  RuleCheck(const RuleCheck&) = delete;
  RuleCheck& operator=(const RuleCheck&) = delete;

  // The message of the first rule the row refuses, as the save gives it,
  // or nothing. `written` holds the values the save writes, in stored form
  // (for an update only those it changes); `id` is the stored record of an
  // update, `newId` the id a new row is given here (no record has it).
  std::optional<std::string> refusal(const base::Json& written, std::optional<std::int64_t> id,
                                     std::int64_t newId);
  // One note per rule that is not foreseen, for the forecast's notes.
  std::vector<std::string> notes() const;

 private:
  struct Checked {
    const Rule* rule;
    std::string condition;
    // Why the rule cannot be foreseen, once known.
    std::optional<std::string> unforeseen;
  };

  // A rule's check over one row with the written columns, and the fields
  // bound in its order; no statement when it could not be prepared.
  struct Prepared {
    std::unique_ptr<base::Statement> statement;
    std::vector<const Field*> fields;
  };

  Prepared& prepared(Checked& checked, const base::Json& written, bool isNew);

  // The connection of `records`, where the checks are prepared.
  base::Database& _db;
  const Entity& _entity;
  std::vector<std::string> _columns;
  std::vector<Checked> _rules;
  std::vector<std::string> _reverse;
  // By rule and the written columns.
  std::unordered_map<std::string, Prepared> _prepared;
};

}  // namespace detail
}  // namespace corvanta
