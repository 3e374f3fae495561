// The archive as the archive screen lists it, and restoring one entry.

#include "corvanta_core/engine/corvanta_app.h"

#include <unordered_map>

#include "base/sqlite.h"
#include "corvanta_core/ops/archive.h"
#include "corvanta_core/sql_names.h"

namespace corvanta {
namespace {

// count(*) of the statement; unknown when SQLite refuses it (a column gone).
std::optional<std::int64_t> countOrUnknown(base::Database& db, const std::string& sql) {
  try {
    return db.scalarInt(sql);
  } catch (const base::SqliteError&) {
    return std::nullopt;
  }
}

// An entry with a table of its own is counted by that table's rows. One whose physical name is no
// table is taken as a column of its owner's table, and the rows holding a value there are counted.
// Unknown is kept apart from zero throughout.
std::optional<std::int64_t> archivedRows(base::Database& db, const AppModel& model,
                                         const Archived& entry) {
  const bool table = !entry.physical.empty() && db.tableExists(entry.physical);
  // An entity, or an entry without a physical name, has no column to fall back on, so without a
  // table its count is unknown.
  if (entry.kind == ArchiveKind::Entity || entry.physical.empty() || table) {
    if (!table) return std::nullopt;
    return countOrUnknown(db, "SELECT count(*) FROM " + q(entry.physical));
  }
  // The stored entity id is used when there is one; otherwise the name is the path up to its first
  // dot, "order" for "order.total". A path without a dot is used whole, since substr with npos
  // runs to the end.
  const Entity* owner = entry.entity ? model.entityById(*entry.entity)
                                     : model.entity(entry.path.substr(0, entry.path.find('.')));
  if (owner == nullptr) return std::nullopt;
  return countOrUnknown(db, "SELECT count(*) FROM " + q(owner->name) + " WHERE " +
                                q(entry.physical) + " IS NOT NULL");
}

// "type" wins over "kind" when both are strings; a value that is not a string is passed over
// rather than failing the list.
std::optional<std::string> definitionType(const base::Json& definition) {
  for (const char* key : {"type", "kind"}) {
    auto found = definition.find(key);
    if (found != definition.end() && found->is_string()) return found->get<std::string>();
  }
  return std::nullopt;
}

// A definition without a "fields" array gives an empty list, and an element that is no object or
// has no string name is left out, so an odd definition does not break the screen.
std::vector<std::string> definitionFields(const base::Json& definition) {
  std::vector<std::string> names;
  auto fields = definition.find("fields");
  if (fields == definition.end() || !fields->is_array()) return names;
  for (const base::Json& field : *fields) {
    auto name = field.is_object() ? field.find("name") : field.end();
    if (field.is_object() && name != field.end() && name->is_string()) {
      names.push_back(name->get<std::string>());
    }
  }
  return names;
}

}  // namespace

// Joins the model's archived entries with the journal by sequence number.
std::vector<ArchiveItem> CorvantaApp::archive() {
  std::unordered_map<std::int64_t, JournalEntry> bySeq;
  // The journal is read once into a map, so the entries need no search through it each.
  for (JournalEntry& entry : journal()) bySeq.emplace(entry.seq, std::move(entry));
  refresh();
  std::vector<ArchiveItem> items;
  // Walked from the back, so the entry archived last is listed first.
  for (auto it = _model.archived.rbegin(); it != _model.archived.rend(); ++it) {
    const Archived& entry = *it;
    ArchiveItem item;
    item.id = archiveKey(entry);
    item.kind = entry.kind.str();
    item.path = entry.path;
    item.type = definitionType(entry.definition);
    if (entry.kind == ArchiveKind::Entity) item.fields = definitionFields(entry.definition);
    item.rows = archivedRows(db(), _model, entry);
    // An entry whose operation is not in the journal is still listed, with its time, turn and
    // operation left unset.
    if (auto journalled = bySeq.find(entry.seq); journalled != bySeq.end()) {
      item.ts = journalled->second.ts;
      item.turn = journalled->second.turn;
      item.op = journalled->second.op;
    }
    items.push_back(std::move(item));
  }
  return items;
}

OpResult CorvantaApp::restoreArchived(const std::string& id, const std::optional<std::string>& as) {
  // Only the entry's path is wanted for the turn's text: no journal read, no row counts.
  refresh();
  // An id that matches no entry stays as the shown text and still goes to the restore operation,
  // whose result is then the answer.
  std::string shown = id;
  for (const Archived& entry : _model.archived) {
    if (archiveKey(entry) == id) {
      shown = entry.path;
      break;
    }
  }
  base::Json args = {{"archive", id}};
  if (as) args["as"] = *as;
  BatchResult batch = applyAll({opCall(OpId::Restore, std::move(args))}, "restore " + shown);
  // A batch of one has one result even when the app is busy, so front() has something to answer.
  return batch.results.front();
}

}  // namespace corvanta
