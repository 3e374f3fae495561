#pragma once
// Reverter: reshapes the record tables of one revert to an earlier model.
// Entities and fields the earlier model lacks go to the archive; what it has
// and the present model lacks comes back from archive entries made since
// that version; renamed tables and columns get their old names; columns of
// another type are converted back (the values of a lossy conversion stay in
// the archive). Nothing is dropped. The working model of the context then
// takes the earlier model's entities and summaries.
//
// Tables and columns move through temporary names ("_cv_tmp_e_<entity id>",
// "_cv_tmp_j_<field id>", "_cv_tmp_c_<field id>", "_cv_old") that exist only
// inside the operation.
//
// Threading: the GUI thread, inside the operation's savepoint.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/sqlite.h"
#include "corvanta_core/model.h"
#include "corvanta_core/ops/op_context.h"

namespace corvanta::detail {

class Reverter {
 public:
  // `target` is the model to return to; archive entries with a sequence
  // number from `firstSeq` on were made by the operations being undone.
  Reverter(OpContext& ctx, AppModel target, std::int64_t firstSeq);

  // Reshapes every table and updates the context's model. Throws OpError
  // not_archived when an entity of the target is nowhere to be found.
  void run();
  // "reverted", or "reverted: took out ...; restored ...; renamed ...;
  // changed back ...".
  std::string summary() const;
  // The ids of the fields whose values came back from the archive in the
  // field's own type, replacing what a lossy change of type left.
  const std::set<std::string>& fromArchive() const { return _fromArchive; }

 private:
  void dropIndexes();
  void takeOutEntities();
  void moveAside();
  void bringBackEntities();
  void restoreUniques();
  void shapeFields(const Entity& target, const Entity& present);
  std::optional<Field> takeArchivedField(const Entity& target, const Field& field);
  void shape(const Entity& target, const Field* present, const Field& field);
  // Puts the values the entry kept in the field's own type into the
  // column, whose present values go to the archive.
  void refill(const std::string& table, const std::string& column, const Field& present,
              const Field& field, const Archived& entry);
  // Gives the column the field's values as they were at the target
  // version, from the archive where an operation since set them aside.
  void restoreColumn(const std::string& table, const std::string& column, const Field& present,
                     const Field& field);
  // Converts the column to the field's type; the present values go to the
  // archive where the change loses some, or always with `keepPresent`.
  void convertColumn(const std::string& table, const std::string& column, const Field& present,
                     const Field& field, bool keepPresent);
  // The archived column that holds the field's values as they were at
  // the target version: the first one set aside since then, or, where an
  // operation took that one back into the table, the first set aside after
  // that operation, and so on. None when the table's column holds them,
  // perhaps in another type.
  std::optional<Archived> targetColumnOf(const std::string& table, const std::string& id);
  // Gives the records the entry did not hold, made since it was set aside,
  // their value in the column `from` (of the type) converted, as the
  // change of type converted the others.
  void convertUnheld(const std::string& table, const std::string& column, const std::string& from,
                     const TypeWord& type, const Field& field, const Archived& entry);
  // Fills the column, where the older entry holds a value, with that value
  // converted from the entry's type.
  void fillFrom(const std::string& table, const std::string& column, const Archived& older,
                const Field& field);
  // The SQL condition, with the parameters that bindHeldRows binds, that a
  // row of the entity being shaped was in the table when the entry's column
  // was set aside: it was made no later than the operation that set it
  // aside, be that a change of type or a revert. Records made since hold
  // nothing there.
  static std::string heldRows();
  void bindHeldRows(base::Statement& statement, const Archived& entry);
  // The newest entry of the kind for the id made since the target version,
  // out of the archive.
  std::optional<Archived> takeArchive(ArchiveKind kind, const std::string& id);
  // Moves the column into the archive; answers its name there.
  std::string archiveColumn(const std::string& table, const std::string& column, ArchiveKind kind,
                            const std::string& path, const base::Json& definition);
  void renameTable(const std::string& from, const std::string& to);
  void renameColumn(const std::string& table, const std::string& from, const std::string& to);
  bool hasData(const std::string& table, const std::string& column);

  OpContext& _ctx;
  AppModel _target;
  std::int64_t _firstSeq;
  // The present form of each entity of the target, by id, once known.
  std::map<std::string, Entity> _present;
  std::vector<std::string> _takenOut;
  std::vector<std::string> _restored;
  std::vector<std::string> _renamed;
  std::vector<std::string> _changedBack;
  std::set<std::string> _fromArchive;
  // The entity being shaped: new archive entries belong to it.
  std::string _shapingId;
  // Numbers archived column names; only grows, so no two names of one
  // revert are alike even when entries leave the archive meanwhile.
  std::size_t _archiveCount = 0;
};

}  // namespace corvanta::detail
