#pragma once
// RowReverter: the record rows of one revert. The row log holds, for each
// row the undone operations changed, its values before the change (none when
// an operation created it). Rows created since the target version are taken
// out before the tables are reshaped; the others are put back afterwards, in
// the shape of the target model, their values converted from the type each
// field had when they were logged. Every row the revert changes is logged
// again under the revert's own sequence number, so the revert can be
// reverted too.
//
// Threading: the engine's thread, inside the operation's savepoint.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/sqlite.h"
#include "corvanta_core/model.h"
#include "corvanta_core/ops/op_context.h"

namespace corvanta::detail {

class RowReverter {
 public:
  RowReverter(OpContext& ctx, std::int64_t firstSeq);

  // Against the present model, before any table changes: logs the present
  // form of each row, takes out the rows the undone operations created and
  // keeps the others for putBack. Throws cannot_undo when a created row has
  // since been linked to.
  void takeOut();
  // Against the reshaped tables and the target model. A field in
  // `fromArchive` keeps what the archive gave back where the row was logged
  // while the field had another type: the logged value went through a lossy
  // change of type. Throws cannot_undo when a logged value cannot be written
  // in its field's type.
  void putBack(const std::set<std::string>& fromArchive);

  std::int64_t takenOut() const { return _takenOut; }
  std::int64_t putBackCount() const { return _putBack; }

 private:
  struct Kept {
    std::string entity;
    std::int64_t row = 0;
    base::Json before;
    std::int64_t seq = 0;
  };

  // A row logged for an entity the present model lacks.
  struct Later {
    std::string entity;
    std::int64_t row = 0;
    std::optional<std::string> before;
    std::int64_t seq = 0;
  };

  // The rows of entities the reshaping brought back: taken out or kept as
  // takeOut does for the others.
  void settleLater();
  void putLinksBack(const Entity& entity, const Kept& kept);
  // Whether the row has a value in the field's column, which the archive
  // gave back.
  bool archiveHolds(const Entity& entity, const Field& field, std::int64_t row);
  // Deletes a row the undone operations created, logging it first.
  void takeOutCreated(const Entity& entity, std::int64_t row, const base::Json& present);
  std::string linksTo(const Entity& entity, std::int64_t row);
  // The model the rows logged under the sequence number were read in.
  const AppModel* modelOfSeq(std::int64_t seq);
  // The statement for the SQL, prepared once per revert: the writes of one
  // entity share theirs.
  base::Statement& statement(const std::string& sql);
  base::Json converted(const Entity& entity, std::int64_t row, const Field& field,
                       const Field* then, const base::Json& value);

  OpContext& _ctx;
  std::int64_t _firstSeq;
  std::vector<Kept> _kept;
  std::vector<Later> _later;
  std::map<std::int64_t, std::optional<AppModel>> _models;
  std::map<std::string, base::Statement> _statements;
  std::int64_t _takenOut = 0;
  std::int64_t _putBack = 0;
};

}  // namespace corvanta::detail
