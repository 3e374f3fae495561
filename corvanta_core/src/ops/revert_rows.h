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
// Threading: the GUI thread, inside the operation's savepoint.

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
#include "ops/version_tree.h"

namespace corvanta::detail {

class RowReverter {
 public:
  RowReverter(OpContext& ctx, std::int64_t firstSeq);

  // Against the present model, before any table changes: logs the present
  // form of each row, takes out the rows the undone operations created and
  // keeps the others for putBack. Throws cannot_undo when a created row has
  // since been linked to.
  void takeOut();
  // Against the reshaped tables and the target model. Where the row was
  // logged while a field had another type, the value a lossy change of type
  // set aside in the field's own type wins (kept in the snapshot, or given
  // back by the archive for a field in `fromArchive`) over the logged value
  // converted. Values of the snapshot that have no place in the row's
  // columns now (a field the target lacks or has in another type, an
  // archived column the reshaping moved) are put aside again in the
  // archive's column for that field and type, where the row has none there.
  // Throws cannot_undo when a logged value is not one of its field's type
  // now and the archive has no column to keep it in.
  void putBack(const std::set<std::string>& fromArchive);

  std::int64_t takenOut() const { return _takenOut; }
  std::int64_t putBackCount() const { return _putBack; }

 private:
  // An entry of the row log in a state from which no operation changed the
  // row on the way to the target.
  struct Source {
    base::Json before;
    std::int64_t seq = 0;
    std::int64_t row = 0;
    VersionTree::Route route;
  };

  // A row log entry's snapshot text and sequence number.
  struct Logged {
    std::string before;
    std::int64_t seq = 0;
  };

  struct Kept {
    std::string entity;
    std::int64_t row = 0;
    base::Json before;
    std::int64_t seq = 0;
    // Where no operation changed the row between the state it was logged
    // in and the target's: the way from one to the other.
    std::optional<VersionTree::Route> route;
    // Other such entries, nearest first, as logged; read only when the
    // nearest lost what a change of type set aside.
    std::vector<Logged> others;
    // The first of `others`, read.
    std::vector<Source> read;
  };

  // A value of a snapshot kept for a field in one type outside the field's
  // column as the target has it; `seq` is that of the archive entry that
  // held it, 0 for a logged field value.
  struct Aside {
    std::string field;
    std::string type;
    std::int64_t seq = 0;
    base::Json value;
    // The row's column cannot hold the value: the revert fails unless the
    // archive keeps it.
    bool required = false;
  };

  // How a value read along a route came by what each change of type undone
  // on the way set aside, worst to best: converted back (the change's
  // values were not kept where the row was logged), from an entry a revert
  // made that stands for them, or from the change's own entry (or the change
  // lost nothing).
  enum class Found { Converted, StoodIn, Own };

  // The model a snapshot was read in, with its archive by physical name.
  struct Then {
    std::optional<AppModel> model;
    std::map<std::string, const Archived*> archived;
  };

  // A row logged for an entity the present model lacks.
  struct Later {
    std::string entity;
    std::int64_t row = 0;
    std::optional<std::string> before;
    std::int64_t seq = 0;
    std::optional<VersionTree::Route> route;
  };

  // The kept row's other entry `i`, read on first use.
  const Source& otherSource(Kept& kept, std::size_t i);
  // The rows of entities the reshaping brought back: taken out or kept as
  // takeOut does for the others.
  void settleLater();
  void putLinksBack(const Entity& entity, const Entity* thenEntity, const Kept& kept);
  // Whether the row has a value in the field's column, which the archive
  // gave back.
  bool archiveHolds(const Entity& entity, const Field& field, std::int64_t row);
  // Throws cannot_undo when the present row is a record the row log does
  // not know, which has the number of one it logged.
  // `newest` is the row's newest entry since the target.
  void refuseStranger(const Entity& entity, std::int64_t row,
                      const std::optional<std::string>& newest, const base::Json& present);
  // Deletes a row the undone operations created, logging it first.
  void takeOutCreated(const Entity& entity, std::int64_t row, const base::Json& present);
  std::string linksTo(const Entity& entity, std::int64_t row);
  // The model the rows logged under the sequence number were read in.
  const Then& modelOfSeq(std::int64_t seq);
  // The values of the snapshot's archived columns that the table no longer
  // has, each with its field and type as the archive then named them.
  std::vector<Aside> movedArchived(const Entity& entity, const Kept& kept, const Then& then);
  // The value an undone operation set aside for the field in its own type
  // first; end() when none.
  std::vector<Aside>::iterator firstSetAside(std::vector<Aside>& aside, const Field& field) const;
  // Writes the value into the newest archived column of the entity that
  // holds the field's values in that type, where the row has none there;
  // whether that column now holds it for the row.
  bool putAside(const Entity& entity, std::int64_t row, const Aside& aside);
  // Writes the snapshot's values into the row, inserting it when gone;
  // false when the row is there and there is nothing to write.
  bool writeRow(const Entity& entity, std::int64_t row,
                const std::vector<std::pair<std::string, base::Json>>& values);
  // The statement for the SQL, prepared once per revert: the writes of one
  // entity share theirs.
  base::Statement& statement(const std::string& sql);
  // The logged value of a row no operation changed on its route to the
  // target, through each change of type on the way: undone (the value it
  // set aside, as the row's snapshot holds it, or the value converted
  // back), then done again; none when the field was not there all the way.
  // `found` tells how well the changes undone found what they set aside:
  // the least of them.
  std::optional<base::Json> alongRoute(const Entity& entity, const Field& field, const Source& from,
                                       Found& found);
  // The archive entry of the snapshot's model that holds the row's value
  // the change of type with the sequence number set aside; null when none. `own`:
  // the change's own entry, or none because it set nothing aside.
  const Archived* setAsideBy(const Then& then, std::int64_t seq, std::int64_t row,
                             const std::string& field, const TypeWord& type,
                             const std::vector<std::int64_t>& undone, bool& own);
  // Whether the entry a revert made holds the row's value that the change
  // of type with the sequence number set aside: it was made from the
  // field's column in a state whose way to the one before that change
  // changes neither the field's type nor the row (or from a column the
  // archive gave back).
  bool standsFor(const Archived& entry, std::int64_t seq, std::int64_t row,
                 const std::string& field);
  // The model before the operation with the sequence number.
  const Then& modelBefore(std::int64_t seq);
  const Then& modelOfVersion(std::int64_t version);
  // The model versions before the operation and of the rows it logged.
  std::pair<std::int64_t, std::int64_t> versionOf(std::int64_t seq);
  // The logged value in the field's type now; null when it is none.
  base::Json converted(const Field& field, const Field* then, const base::Json& value);

  OpContext& _ctx;
  std::int64_t _firstSeq;
  // The versions as takeOut read them.
  std::optional<VersionTree> _tree;
  std::vector<Kept> _kept;
  std::vector<Later> _later;
  // By model version.
  std::map<std::int64_t, Then> _models;
  // By sequence number, what versionOf answers.
  std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> _versions;
  // Per entity id, field id and type text, where putAside writes.
  std::map<std::string, std::optional<std::string>> _asideColumns;
  std::map<std::string, base::Statement> _statements;
  std::int64_t _takenOut = 0;
  std::int64_t _putBack = 0;
};

}  // namespace corvanta::detail
