#include "ops/revert_rows.h"

#include <set>

#include "corvanta_core/naming.h"
#include "corvanta_core/ops/archive.h"
#include "corvanta_core/ops/row_log.h"
#include "corvanta_core/sql_names.h"
#include "corvanta_core/types.h"

namespace corvanta::detail {
namespace {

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

}  // namespace

RowReverter::RowReverter(OpContext& ctx, std::int64_t firstSeq) : _ctx(ctx), _firstSeq(firstSeq) {}

void RowReverter::takeOut() {
  const std::vector<LoggedRow> logged = loggedSince(_ctx.db, _firstSeq);
  if (!logged.empty()) _ctx.forceLog = true;
  // The oldest entry of a row decides: it holds the row as it was at the
  // target version (none: the row did not exist then).
  std::map<std::pair<std::string, std::int64_t>, const LoggedRow*> oldest;
  for (const LoggedRow& entry : logged) oldest[{entry.entity, entry.row}] = &entry;
  std::set<std::pair<std::string, std::int64_t>> done;
  for (const LoggedRow& entry : logged) {
    const std::pair key{entry.entity, entry.row};
    if (!done.insert(key).second) continue;
    const LoggedRow& first = *oldest.at(key);
    const Entity* entity = _ctx.model.entityById(entry.entity);
    if (entity == nullptr) {
      // The entity is in the archive now (a revert or a removal took it
      // out): the row is dealt with once the reshaping may have brought the
      // entity back, so that a revert of that revert finds its rows again.
      _later.push_back(Later{entry.entity, entry.row, first.before, first.seq});
      continue;
    }
    const std::optional<base::Json> present = rowSnapshot(_ctx.db, *entity, entry.row);
    if (first.before) {
      logRow(_ctx.db, _ctx.seq, *entity, entry.row, present);
      _kept.push_back(Kept{entity->id, entry.row, base::parseJson(*first.before), first.seq});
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
  auto it = _models.find(seq);
  if (it != _models.end()) return it->second;
  Then& then = _models[seq];
  // A revert logs the rows as they were before it reshaped the tables,
  // so in the model before its own version.
  std::optional<base::SqlValue> json = _ctx.db.scalar(
      "SELECT m.json FROM _cv_ops o JOIN _cv_model m ON m.version = o.model_version - "
      "(o.op = 'revert') WHERE o.seq = ?",
      {seq});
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

void RowReverter::settleLater() {
  for (const Later& later : _later) {
    const Entity* entity = _ctx.model.entityById(later.entity);
    if (entity == nullptr) continue;
    const std::optional<base::Json> present = rowSnapshot(_ctx.db, *entity, later.row);
    if (later.before) {
      logRow(_ctx.db, _ctx.seq, *entity, later.row, present);
      _kept.push_back(Kept{entity->id, later.row, base::parseJson(*later.before), later.seq});
      continue;
    }
    if (!present) continue;
    takeOutCreated(*entity, later.row, *present);
  }
  _later.clear();
}

void RowReverter::takeOutCreated(const Entity& entity, std::int64_t row,
                                 const base::Json& present) {
  const std::string links = linksTo(entity, row);
  if (!links.empty()) {
    throw OpError("cannot_undo", entity.name + " #" + std::to_string(row) +
                                     ", imported by this turn, has since been linked from " +
                                     links + "; unlink or delete those first");
  }
  logRow(_ctx.db, _ctx.seq, entity, row, present);
  statement("DELETE FROM " + q(entity.name) + " WHERE \"id\" = ?").bind(1, row).exec();
  ++_takenOut;
}

// The many-links the snapshot holds replace the row's present ones; a log
// written before snapshots held links leaves them be, and a record linked
// to that is gone since stays unlinked.
void RowReverter::putLinksBack(const Entity& entity, const Kept& kept) {
  const auto links = kept.before.find("#links");
  if (links == kept.before.end() || !links->is_object()) return;
  for (const Field& field : entity.fields) {
    if (placeOf(field) != Place::Join || !field.target) continue;
    const auto ids = links->find(field.id);
    if (ids == links->end() || !ids->is_array()) continue;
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
  for (const Kept& kept : _kept) {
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
      throw OpError("cannot_undo", entity->name + " #" + std::to_string(kept.row) + ": the " +
                                       now->name + " it had (" + base::dumpCompact(value.value) +
                                       ") is not " + now->type.str() +
                                       " now; change it back first");
    }
    putLinksBack(*entity, kept);
    if (written) ++_putBack;
  }
}

}  // namespace corvanta::detail
