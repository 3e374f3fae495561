#include "ops/revert_rows.h"

#include <algorithm>
#include <functional>
#include <set>
#include <tuple>

#include "corvanta_core/naming.h"
#include "corvanta_core/ops/archive.h"
#include "corvanta_core/ops/row_log.h"
#include "corvanta_core/sql_names.h"
#include "corvanta_core/types.h"
#include "ops/version_tree.h"

namespace corvanta::detail {
namespace {

using RowKey = std::pair<std::string, std::int64_t>;

struct LoggedRow {
  std::int64_t seq = 0;
  std::string entity;
  std::int64_t row = 0;
  std::optional<std::string> before;
};

std::vector<LoggedRow> loggedSince(base::Database& db, std::int64_t firstSeq) {
  base::Statement query = db.prepare(
      "SELECT seq, entity, row, before FROM _cv_rows WHERE seq >= ? ORDER BY seq DESC, rowid DESC");
  query.bind(1, firstSeq);
  std::vector<LoggedRow> out;
  while (query.step()) {
    out.push_back(
        LoggedRow{query.getInt(0), query.getText(1), query.getInt(2), query.getOptionalText(3)});
  }
  return out;
}

base::SqlValue loggedSqlValue(const base::Json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return std::int64_t{value.get<bool>() ? 1 : 0};
  return base::Null{};
}

base::Json loggedJson(const base::SqlValue& value) {
  if (const auto* n = std::get_if<std::int64_t>(&value)) return *n;
  if (const auto* d = std::get_if<double>(&value)) return *d;
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  return nullptr;
}

// An entry of the row log chosen for a row, and whether no operation
// changed the row on the way from where it was logged to the target.
struct AtTarget {
  const LoggedRow* entry = nullptr;
  bool unchanged = false;
  // The other entries no operation changed the row since, nearest first.
  std::vector<const LoggedRow*> others;
};

// For each row, the entry that holds it as it was at the target version
// (`before` none: the row did not exist then): one logged in a state whose
// path to the target's state holds no operation that logged the row, the
// nearest such; failing that, the oldest, as for a history without reverts.
std::map<RowKey, AtTarget> entriesAtTarget(
    base::Database& db, const VersionTree& tree, const std::vector<LoggedRow>& logged,
    std::int64_t firstSeq, const std::function<bool(const LoggedRow&)>& inItsState) {
  const std::int64_t target = tree.stateAfter(firstSeq - 1);
  std::map<std::int64_t, std::vector<std::int64_t>> paths;
  std::set<std::int64_t> older;
  for (const LoggedRow& entry : logged) {
    const std::int64_t state = tree.stateBefore(entry.seq);
    if (paths.contains(state)) continue;
    VersionTree::Route route = tree.route(state, target);
    std::vector<std::int64_t>& path = paths[state] = std::move(route.undone);
    path.insert(path.end(), route.redone.begin(), route.redone.end());
    for (const std::int64_t seq : path) {
      if (seq < firstSeq) older.insert(seq);
    }
  }
  std::set<std::tuple<std::string, std::int64_t, std::int64_t>> changed;
  for (const LoggedRow& entry : logged) changed.emplace(entry.entity, entry.row, entry.seq);
  if (!older.empty()) {
    base::Statement query =
        db.prepare("SELECT DISTINCT seq, entity, row FROM _cv_rows WHERE seq >= ? AND seq < ?");
    query.bind(1, *older.begin()).bind(2, firstSeq);
    while (query.step()) {
      if (older.contains(query.getInt(0))) {
        changed.emplace(query.getText(1), query.getInt(2), query.getInt(0));
      }
    }
  }
  std::map<RowKey, AtTarget> out;
  std::map<RowKey, std::vector<std::pair<std::size_t, const LoggedRow*>>> clean;
  // Oldest first, so that of two entries as near the older wins.
  for (auto entry = logged.rbegin(); entry != logged.rend(); ++entry) {
    const RowKey key{entry->entity, entry->row};
    out.try_emplace(key, AtTarget{&*entry, false, {}});
    const std::vector<std::int64_t>& path = paths.at(tree.stateBefore(entry->seq));
    const bool unchanged = std::none_of(path.begin(), path.end(), [&](std::int64_t seq) {
      return changed.contains({entry->entity, entry->row, seq});
    });
    if (unchanged && inItsState(*entry)) clean[key].emplace_back(path.size(), &*entry);
  }
  for (auto& [key, entries] : clean) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    AtTarget& chosen = out[key];
    chosen = AtTarget{entries.front().second, true, {}};
    // All of them: where many reverts passed through states that lost what
    // a change of type set aside, the one that kept it may be far.
    for (std::size_t i = 1; i < entries.size(); ++i) {
      chosen.others.push_back(entries[i].second);
    }
  }
  return out;
}

}  // namespace

RowReverter::RowReverter(OpContext& ctx, std::int64_t firstSeq) : _ctx(ctx), _firstSeq(firstSeq) {}

void RowReverter::takeOut() {
  const std::vector<LoggedRow> logged = loggedSince(_ctx.db, _firstSeq);
  if (!logged.empty()) _ctx.forceLog = true;
  const VersionTree& tree = _tree.emplace(_ctx.db);
  const std::int64_t target = tree.stateAfter(_firstSeq - 1);
  // A row of an entity a revert brought back is logged as the archive gave
  // it back, not in the state before that revert, which lacked the entity.
  const auto inItsState = [&](const LoggedRow& entry) {
    const Then& then = modelOfSeq(entry.seq);
    return then.model && then.model->entityById(entry.entity) != nullptr;
  };
  const std::map<RowKey, AtTarget> atTarget =
      entriesAtTarget(_ctx.db, tree, logged, _firstSeq, inItsState);
  std::set<RowKey> done;
  for (const LoggedRow& entry : logged) {
    const RowKey key{entry.entity, entry.row};
    if (!done.insert(key).second) continue;
    const AtTarget& chosen = atTarget.at(key);
    const LoggedRow& first = *chosen.entry;
    std::optional<VersionTree::Route> route;
    if (chosen.unchanged) route = tree.route(tree.stateBefore(first.seq), target);
    const Entity* entity = _ctx.model.entityById(entry.entity);
    if (entity == nullptr) {
      // The entity is in the archive now (a revert or a removal took it
      // out): the row is dealt with once the reshaping may have brought the
      // entity back, so that a revert of that revert finds its rows again.
      _later.push_back(Later{entry.entity, entry.row, first.before, first.seq, std::move(route)});
      continue;
    }
    const std::optional<base::Json> present = rowSnapshot(_ctx.db, *entity, entry.row);
    if (present) refuseStranger(*entity, entry.row, entry.before, *present);
    if (first.before) {
      logRow(_ctx.db, _ctx.seq, *entity, entry.row, present);
      Kept kept{entity->id, entry.row, base::parseJson(*first.before), first.seq, std::move(route)};
      for (const LoggedRow* other : chosen.others) {
        if (!other->before) continue;
        kept.others.push_back(Logged{*other->before, other->seq});
      }
      _kept.push_back(std::move(kept));
      continue;
    }
    if (!present) continue;
    takeOutCreated(*entity, entry.row, *present);
  }
}

std::string RowReverter::linksTo(const Entity& entity, std::int64_t row) {
  std::vector<std::string> counts;
  auto add = [&](const Entity& other, const std::string& sql) {
    const std::int64_t n = _ctx.db.scalarInt(sql, {row});
    if (n > 0)
      counts.push_back(std::to_string(n) + " " + (n == 1 ? other.name : plural(other.name)));
  };
  for (const Entity& other : _ctx.model.entities) {
    for (const Field& field : other.fields) {
      if (field.type != FieldType::Ref || field.target != entity.name) continue;
      if (field.many) {
        add(other, "SELECT count(*) FROM " + q(joinTable(other, field)) + " WHERE \"to_id\" = ?");
      } else {
        add(other,
            "SELECT count(*) FROM " + q(other.name) + " WHERE " + q(columnOf(field)) + " = ?");
      }
    }
    if (other.kind == EntityKind::Line && other.parent == entity.name) {
      add(other, "SELECT count(*) FROM " + q(other.name) + " WHERE \"parent_id\" = ?");
    }
  }
  std::string out;
  for (const std::string& count : counts) out += (out.empty() ? "" : " and ") + count;
  return out;
}

base::Statement& RowReverter::statement(const std::string& sql) {
  auto it = _statements.find(sql);
  if (it == _statements.end()) it = _statements.emplace(sql, _ctx.db.prepare(sql)).first;
  return it->second;
}

const RowReverter::Then& RowReverter::modelOfSeq(std::int64_t seq) {
  // A revert logs the rows as they were before it reshaped the tables,
  // so in the model before its own version.
  return modelOfVersion(versionOf(seq).second);
}

const RowReverter::Then& RowReverter::modelBefore(std::int64_t seq) {
  return modelOfVersion(versionOf(seq).first);
}

std::pair<std::int64_t, std::int64_t> RowReverter::versionOf(std::int64_t seq) {
  auto it = _versions.find(seq);
  if (it != _versions.end()) return it->second;
  base::Statement& query = statement(
      "SELECT model_version - 1, model_version - (op = 'revert') FROM _cv_ops WHERE seq = ?");
  query.bind(1, seq);
  // No such operation: no model (version -1 is never stored).
  std::pair<std::int64_t, std::int64_t> out{-1, -1};
  if (query.step()) out = {query.getInt(0), query.getInt(1)};
  query.reset();
  return _versions[seq] = out;
}

const RowReverter::Then& RowReverter::modelOfVersion(std::int64_t version) {
  auto it = _models.find(version);
  if (it != _models.end()) return it->second;
  Then& then = _models[version];
  std::optional<base::SqlValue> json =
      _ctx.db.scalar("SELECT json FROM _cv_model WHERE version = ?", {version});
  if (const auto* text = json ? std::get_if<std::string>(&*json) : nullptr) {
    if (base::Result<AppModel> read = AppModel::fromJsonText(*text)) then.model = std::move(*read);
  }
  if (then.model) {
    for (const Archived& entry : then.model->archived) then.archived[entry.physical] = &entry;
  }
  return then;
}

base::Json RowReverter::converted(const Field& field, const Field* then, const base::Json& value) {
  if (then == nullptr || then->type == field.type || value.is_null()) return value;
  const std::optional<std::string> expr = convertExpr(then->type, field.type, "?1");
  if (!expr) return value;
  const std::optional<base::SqlValue> result =
      _ctx.db.scalar("SELECT " + *expr, {loggedSqlValue(value)});
  return result ? loggedJson(*result) : base::Json();
}

const Archived* RowReverter::setAsideBy(const Then& then, std::int64_t seq, std::int64_t row,
                                        const std::string& field, const TypeWord& type,
                                        const std::vector<std::int64_t>& undone, bool& own) {
  own = true;
  const auto holds = [&](const Archived& entry) {
    return entry.kind == ArchiveKind::Column && entry.seq >= seq && entry.definition.is_object() &&
           entry.definition.value("id", "") == field &&
           entry.definition.value("type", "") == type.text();
  };
  // A change that lost nothing set nothing aside.
  const Then& made = modelOfSeq(seq);
  if (!made.model ||
      std::none_of(made.model->archived.begin(), made.model->archived.end(),
                   [&](const Archived& entry) { return entry.seq == seq && holds(entry); })) {
    return nullptr;
  }
  own = false;
  const Archived* out = nullptr;
  for (const Archived& entry : then.model->archived) {
    if (!holds(entry)) continue;
    if (entry.seq == seq) {
      own = true;
      return &entry;
    }
    const bool undoneHere = std::find(undone.begin(), undone.end(), entry.seq) != undone.end();
    if (undoneHere || !standsFor(entry, seq, row, field)) continue;
    if (out == nullptr || out->seq < entry.seq) out = &entry;
  }
  return out;
}

bool RowReverter::standsFor(const Archived& entry, std::int64_t seq, std::int64_t row,
                            const std::string& field) {
  const auto typeIn = [&](const Then& then) -> std::optional<TypeWord> {
    const Entity* in = then.model ? then.model->entityById(entry.entity.value_or("")) : nullptr;
    const Field* found = in != nullptr ? in->fieldById(field) : nullptr;
    if (found == nullptr) return std::nullopt;
    return found->type;
  };
  // Made from a column the archive gave back: where it came from is not
  // known.
  if (!typeIn(modelOfSeq(entry.seq)) || !_tree) return true;
  const VersionTree::Route route =
      _tree->route(_tree->stateBefore(entry.seq), _tree->stateBefore(seq));
  // An operation on the way that changed the row (an import, say) left
  // the column holding another value for it than the one set aside.
  base::Statement& changed =
      statement("SELECT 1 FROM _cv_rows WHERE seq = ? AND entity = ? AND row = ?");
  for (const auto* ops : {&route.undone, &route.redone}) {
    for (const std::int64_t op : *ops) {
      if (typeIn(modelBefore(op)) != typeIn(modelOfSeq(op))) return false;
      changed.bind(1, op).bind(2, entry.entity.value_or("")).bind(3, row);
      const bool logged = changed.step();
      changed.reset();
      if (logged) return false;
    }
  }
  return true;
}

std::optional<base::Json> RowReverter::alongRoute(const Entity& entity, const Field& field,
                                                  const Source& from, Found& found) {
  found = Found::Own;
  const auto fieldIn = [&](const Then& then) -> const Field* {
    const Entity* in = then.model ? then.model->entityById(entity.id) : nullptr;
    return in != nullptr ? in->fieldById(field.id) : nullptr;
  };
  const Then& then = modelOfSeq(from.seq);
  const Field* at = fieldIn(then);
  if (at == nullptr) return std::nullopt;
  base::Json value = from.before[field.id];
  const auto archived = from.before.find("#archived");
  for (const std::int64_t seq : from.route.undone) {
    const Field* before = fieldIn(modelBefore(seq));
    // Made on the way: what the field holds now did not come from here.
    if (before == nullptr || !hasColumn(*before)) return std::nullopt;
    if (before->type == at->type) {
      at = before;
      continue;
    }
    // The values that change of type set aside in the type before it,
    // where it still kept them when the row was logged: its own entry, or,
    // in a state a revert reached, the entry that revert made of them.
    bool own = false;
    const auto entry =
        setAsideBy(then, seq, from.row, field.id, before->type, from.route.undone, own);
    const Found here = own ? Found::Own : entry != nullptr ? Found::StoodIn : Found::Converted;
    found = std::min(found, here);
    if (entry != nullptr) {
      value = archived != from.before.end() && archived->is_object()
                  ? archived->value(entry->physical, base::Json())
                  : base::Json();
    } else {
      value = converted(*before, at, value);
    }
    at = before;
  }
  for (const std::int64_t seq : from.route.redone) {
    const Field* after = fieldIn(modelOfSeq(seq));
    // Taken out on the way: what the field holds now did not come from here.
    if (after == nullptr || !hasColumn(*after)) return std::nullopt;
    value = converted(*after, at, value);
    at = after;
  }
  return converted(field, at, value);
}

const RowReverter::Source& RowReverter::otherSource(Kept& kept, std::size_t i) {
  const std::int64_t target = _tree->stateAfter(_firstSeq - 1);
  while (kept.read.size() <= i) {
    const Logged& other = kept.others[kept.read.size()];
    kept.read.push_back(Source{base::parseJson(other.before), other.seq, kept.row,
                               _tree->route(_tree->stateBefore(other.seq), target)});
  }
  return kept.read[i];
}

void RowReverter::settleLater() {
  for (const Later& later : _later) {
    const Entity* entity = _ctx.model.entityById(later.entity);
    if (entity == nullptr) continue;
    const std::optional<base::Json> present = rowSnapshot(_ctx.db, *entity, later.row);
    if (later.before) {
      logRow(_ctx.db, _ctx.seq, *entity, later.row, present);
      _kept.push_back(
          Kept{entity->id, later.row, base::parseJson(*later.before), later.seq, later.route});
      continue;
    }
    if (!present) continue;
    takeOutCreated(*entity, later.row, *present);
  }
  _later.clear();
}

// SQLite gives a new record the number after the highest one in the table,
// so a record made after a revert took out the records with the highest
// numbers gets one of theirs. The log knows every record it speaks of: the
// newest entry holds it, or it was made by the operation logged last, or an
// entry of the row holds it. Any other record would be overwritten or taken
// out in place of the logged one.
void RowReverter::refuseStranger(const Entity& entity, std::int64_t row,
                                 const std::optional<std::string>& newest,
                                 const base::Json& present) {
  if (!newest) return;
  // A record is known by its identity, or, in a snapshot from before the
  // table had identities, by when it was made: neither changes.
  const base::Json logged = base::parseJson(*newest);
  const auto uidOf = [](const base::Json& snapshot) {
    const auto uid = snapshot.find("#uid");
    return uid != snapshot.end() && uid->is_string() ? uid->get<std::string>() : std::string();
  };
  const bool byUid = !uidOf(present).empty() && !uidOf(logged).empty();
  const char* key = byUid ? "#uid" : "#created_at";
  const base::Json mine = present.value(key, base::Json());
  if (!mine.is_string() || logged.value(key, base::Json()) == mine) return;
  base::Statement& known = statement(
      "SELECT 1 FROM _cv_rows WHERE entity = ? AND row = ? AND json_extract(before, ?) = ?");
  known.bind(1, entity.id)
      .bind(2, row)
      .bind(3, std::string("$.\"") + key + "\"")
      .bind(4, mine.get<std::string>());
  const bool found = known.step();
  known.reset();
  if (found) return;
  throw OpError(OpErrorCode::CannotUndo,
                entity.name + " #" + std::to_string(row) +
                    " is now a record made after a revert took out the one logged "
                    "under that number; putting that one back would overwrite it");
}

void RowReverter::takeOutCreated(const Entity& entity, std::int64_t row,
                                 const base::Json& present) {
  const std::string links = linksTo(entity, row);
  if (!links.empty()) {
    throw OpError(OpErrorCode::CannotUndo,
                  entity.name + " #" + std::to_string(row) +
                      ", imported by this turn, has since been linked from " + links +
                      "; unlink or delete those first");
  }
  logRow(_ctx.db, _ctx.seq, entity, row, present);
  statement("DELETE FROM " + q(entity.name) + " WHERE \"id\" = ?").bind(1, row).exec();
  ++_takenOut;
}

// The many-links the snapshot holds replace the row's present ones; a log
// written before snapshots held links leaves them be, and a record linked
// to that is gone since stays unlinked. A link field made on the route from
// where the row was logged to the target started empty, and no operation
// linked the row since.
void RowReverter::putLinksBack(const Entity& entity, const Entity* thenEntity, const Kept& kept) {
  const auto links = kept.before.find("#links");
  const bool held = links != kept.before.end() && links->is_object();
  const base::Json none = base::Json::array();
  for (const Field& field : entity.fields) {
    if (placeOf(field) != Place::Join || !field.target) continue;
    const base::Json* ids = nullptr;
    if (held && links->contains(field.id)) {
      ids = &(*links)[field.id];
    } else if (kept.route && thenEntity != nullptr && thenEntity->fieldById(field.id) == nullptr) {
      ids = &none;
    }
    if (ids == nullptr || !ids->is_array()) continue;
    const std::string table = q(joinTable(entity, field));
    statement("DELETE FROM " + table + " WHERE \"from_id\" = ?").bind(1, kept.row).exec();
    base::Statement& insert = statement("INSERT OR IGNORE INTO " + table +
                                        " (\"from_id\", \"to_id\") SELECT ?, \"id\" FROM " +
                                        q(*field.target) + " WHERE \"id\" = ?");
    for (const base::Json& id : *ids) {
      if (!id.is_number_integer()) continue;
      insert.bind(1, kept.row).bind(2, id.get<std::int64_t>()).exec();
    }
  }
}

bool RowReverter::archiveHolds(const Entity& entity, const Field& field, std::int64_t row) {
  base::Statement& read = statement("SELECT " + q(columnOf(field)) + " IS NOT NULL FROM " +
                                    q(entity.name) + " WHERE \"id\" = ?");
  read.bind(1, row);
  const bool holds = read.step() && read.getInt(0) != 0;
  read.reset();
  return holds;
}

std::vector<RowReverter::Aside> RowReverter::movedArchived(const Entity& entity, const Kept& kept,
                                                           const Then& then) {
  std::vector<Aside> out;
  const auto archived = kept.before.find("#archived");
  if (archived == kept.before.end() || !archived->is_object()) return out;
  for (const auto& [column, value] : archived->items()) {
    if (!column.starts_with("_arch_") || columnExists(_ctx, entity.name, column)) continue;
    const auto entry = then.archived.find(column);
    if (entry == then.archived.end() || entry->second->entity != kept.entity) continue;
    const base::Json& definition = entry->second->definition;
    if (!definition.is_object()) continue;
    out.push_back(Aside{definition.value("id", std::string()),
                        definition.value("type", std::string()), entry->second->seq, value});
  }
  return out;
}

bool RowReverter::putAside(const Entity& entity, std::int64_t row, const Aside& aside) {
  if (aside.value.is_null() || aside.field.empty()) return false;
  const std::string key = entity.id + "\n" + aside.field + "\n" + aside.type;
  auto found = _asideColumns.find(key);
  if (found == _asideColumns.end()) {
    std::optional<std::string> column;
    const std::vector<Archived>& archived = _ctx.model.archived;
    for (auto entry = archived.rbegin(); entry != archived.rend() && !column; ++entry) {
      if (entry->entity != entity.id || !entry->definition.is_object()) continue;
      if (entry->kind != ArchiveKind::Column && entry->kind != ArchiveKind::Field) continue;
      if (entry->definition.value("id", std::string()) != aside.field ||
          entry->definition.value("type", std::string()) != aside.type) {
        continue;
      }
      if (entry->physical.starts_with("_arch_") &&
          columnExists(_ctx, entity.name, entry->physical)) {
        column = entry->physical;
      }
    }
    found = _asideColumns.emplace(key, std::move(column)).first;
  }
  if (!found->second) return false;
  const std::string& column = *found->second;
  const base::SqlValue value = loggedSqlValue(aside.value);
  statement("UPDATE " + q(entity.name) + " SET " + q(column) + " = ? WHERE \"id\" = ? AND " +
            q(column) + " IS NULL")
      .bind(1, value)
      .bind(2, row)
      .exec();
  base::Statement& holds =
      statement("SELECT 1 FROM " + q(entity.name) + " WHERE \"id\" = ? AND " + q(column) + " IS ?");
  holds.bind(1, row).bind(2, value);
  const bool kept = holds.step();
  holds.reset();
  return kept;
}

bool RowReverter::writeRow(const Entity& entity, std::int64_t row,
                           const std::vector<std::pair<std::string, base::Json>>& values) {
  base::Statement& exists =
      statement("SELECT 1 FROM " + q(entity.name) + " WHERE \"id\" = ?").bind(1, row);
  const bool present = exists.step();
  exists.reset();
  std::string sql;
  if (present) {
    for (const auto& [column, value] : values) {
      sql += (sql.empty() ? "" : ", ") + q(column) + " = ?";
    }
    if (sql.empty()) return false;
    sql = "UPDATE " + q(entity.name) + " SET " + sql + " WHERE \"id\" = ?";
  } else {
    std::string columns = "\"id\"";
    std::string marks = "?";
    for (const auto& [column, value] : values) {
      columns += ", " + q(column);
      marks += ", ?";
    }
    sql = "INSERT INTO " + q(entity.name) + " (" + columns + ") VALUES (" + marks + ")";
  }
  base::Statement& write = statement(sql);
  int at = 1;
  if (!present) write.bind(at++, row);
  for (const auto& [column, value] : values) write.bind(at++, loggedSqlValue(value));
  if (present) write.bind(at, row);
  write.exec();
  return true;
}

std::vector<RowReverter::Aside>::iterator RowReverter::firstSetAside(std::vector<Aside>& aside,
                                                                     const Field& field) const {
  auto first = aside.end();
  for (auto it = aside.begin(); it != aside.end(); ++it) {
    if (it->field != field.id || it->type != field.type.text() || it->seq < _firstSeq ||
        it->value.is_null() || (first != aside.end() && first->seq <= it->seq)) {
      continue;
    }
    first = it;
  }
  return first;
}

void RowReverter::putBack(const std::set<std::string>& fromArchive) {
  settleLater();
  for (Kept& kept : _kept) {
    const Entity* entity = _ctx.model.entityById(kept.entity);
    if (entity == nullptr) continue;
    const Then& then = modelOfSeq(kept.seq);
    const Entity* thenEntity = then.model ? then.model->entityById(kept.entity) : nullptr;
    std::vector<std::pair<std::string, base::Json>> values;
    auto add = [&](const std::string& column, base::Json value) {
      if (value.is_null() && column.ends_with("_at")) return;
      values.emplace_back(column, std::move(value));
    };
    add("created_at", kept.before.value("#created_at", base::Json()));
    add("updated_at", kept.before.value("#updated_at", base::Json()));
    if (kept.before.contains("#uid") && !kept.before["#uid"].is_null()) {
      add("_uid", kept.before["#uid"]);
    }
    if (const auto archived = kept.before.find("#archived");
        archived != kept.before.end() && archived->is_object()) {
      for (const auto& [column, value] : archived->items()) {
        if (column.starts_with("_arch_") && columnExists(_ctx, entity->name, column)) {
          add(column, value);
        }
      }
    }
    std::vector<Aside> aside = movedArchived(*entity, kept, then);
    for (const Field& field : entity->fields) {
      if (!hasColumn(field) || !kept.before.contains(field.id)) continue;
      if (kept.route) {
        // No operation changed the row on the way from where it was logged:
        // the value goes the same way, each change of type undone or done
        // again in turn.
        Found found = Found::Converted;
        std::optional<base::Json> value =
            alongRoute(*entity, field, Source{kept.before, kept.seq, kept.row, *kept.route}, found);
        // That state lost what a change of type on the way set aside: an
        // entry logged where it was kept tells, or, failing one, an entry
        // logged where a column standing for it was kept; of two as good the
        // nearer wins.
        for (std::size_t i = 0; found != Found::Own && i < kept.others.size(); ++i) {
          const Source& other = otherSource(kept, i);
          if (!other.before.contains(field.id)) continue;
          Found otherFound = Found::Converted;
          std::optional<base::Json> better = alongRoute(*entity, field, other, otherFound);
          if (otherFound <= found) continue;
          value = std::move(better);
          found = otherFound;
        }
        const Field* old = thenEntity != nullptr ? thenEntity->fieldById(field.id) : nullptr;
        if (old != nullptr && old->type != field.type) {
          // The logged value stays where the archive keeps its type; lost
          // in its conversion to the type now, it must.
          const base::Json& logged = kept.before[field.id];
          aside.push_back(Aside{field.id, std::string(old->type.text()), 0, logged});
          aside.back().required = value && value->is_null() && !logged.is_null() &&
                                  kept.route->undone.empty() && kept.route->redone.empty();
        }
        if (value) add(columnOf(field), std::move(*value));
        continue;
      }
      const Field* old = thenEntity != nullptr ? thenEntity->fieldById(field.id) : nullptr;
      const base::Json& logged = kept.before[field.id];
      if (old == nullptr || old->type == field.type) {
        // Changes of type there and back since the target lose what the
        // first lossy one set aside in the field's own type: that wins.
        if (const auto original = firstSetAside(aside, field); original != aside.end()) {
          add(columnOf(field), original->value);
          aside.erase(original);
        } else {
          add(columnOf(field), converted(field, old, logged));
        }
        continue;
      }
      // The logged value went through a lossy change of type: the value set
      // aside in the field's own type by an undone operation wins, and the
      // logged one goes where the archive keeps that other type.
      aside.push_back(Aside{field.id, std::string(old->type.text()), 0, logged});
      const auto original = firstSetAside(aside, field);
      if (original != aside.end()) {
        add(columnOf(field), original->value);
        aside.erase(original);
      } else if (!fromArchive.contains(field.id) || !archiveHolds(*entity, field, kept.row)) {
        base::Json value = converted(field, old, logged);
        // Not a value of the type now: it must be kept in the archive.
        aside.back().required = value.is_null() && !logged.is_null();
        add(columnOf(field), std::move(value));
      }
    }
    if (thenEntity != nullptr) {
      for (const Field& field : thenEntity->fields) {
        if (!hasColumn(field) || entity->fieldById(field.id) != nullptr) continue;
        const auto logged = kept.before.find(field.id);
        if (logged != kept.before.end()) {
          aside.push_back(Aside{field.id, std::string(field.type.text()), 0, *logged});
        }
      }
    }
    const bool written = writeRow(*entity, kept.row, values);
    for (const Aside& value : aside) {
      const Field* now = entity->fieldById(value.field);
      if (now != nullptr && now->type.text() == value.type) continue;
      if (putAside(*entity, kept.row, value) || !value.required) continue;
      throw OpError(OpErrorCode::CannotUndo, entity->name + " #" + std::to_string(kept.row) +
                                                 ": the " + now->name + " it had (" +
                                                 base::dumpCompact(value.value) + ") is not " +
                                                 now->type.str() + " now; change it back first");
    }
    putLinksBack(*entity, thenEntity, kept);
    if (written) ++_putBack;
  }
}

}  // namespace corvanta::detail
