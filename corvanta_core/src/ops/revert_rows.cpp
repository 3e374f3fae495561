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

const AppModel* RowReverter::modelOfSeq(std::int64_t seq) {
  auto it = _models.find(seq);
  if (it == _models.end()) {
    std::optional<AppModel> model;
    // A revert logs the rows as they were before it reshaped the tables,
    // so in the model before its own version.
    std::optional<base::SqlValue> json = _ctx.db.scalar(
        "SELECT m.json FROM _cv_ops o JOIN _cv_model m ON m.version = o.model_version - "
        "(o.op = 'revert') WHERE o.seq = ?",
        {seq});
    if (const auto* text = json ? std::get_if<std::string>(&*json) : nullptr) {
      if (base::Result<AppModel> read = AppModel::fromJsonText(*text)) model = std::move(*read);
    }
    it = _models.emplace(seq, std::move(model)).first;
  }
  return it->second ? &*it->second : nullptr;
}

base::Json RowReverter::converted(const Entity& entity, std::int64_t row, const Field& field,
                                  const Field* then, const base::Json& value) {
  if (then == nullptr || then->type == field.type || value.is_null()) return value;
  const std::optional<std::string> expr = convertExpr(then->type, field.type, "?1");
  if (!expr) return value;
  const std::optional<base::SqlValue> result =
      _ctx.db.scalar("SELECT " + *expr, {loggedSqlValue(value)});
  base::Json out = result ? loggedJson(*result) : base::Json();
  if (!out.is_null()) return out;
  throw OpError("cannot_undo", entity.name + " #" + std::to_string(row) + ": the " + field.name +
                                   " it had (" + base::dumpCompact(value) + ") is not " +
                                   field.type.str() + " now; change it back first");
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

void RowReverter::putBack(const std::set<std::string>& fromArchive) {
  settleLater();
  for (const Kept& kept : _kept) {
    const Entity* entity = _ctx.model.entityById(kept.entity);
    if (entity == nullptr) continue;
    const AppModel* then = modelOfSeq(kept.seq);
    const Entity* thenEntity = then != nullptr ? then->entityById(kept.entity) : nullptr;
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
    for (const Field& field : entity->fields) {
      if (!hasColumn(field) || !kept.before.contains(field.id)) continue;
      const Field* old = thenEntity != nullptr ? thenEntity->fieldById(field.id) : nullptr;
      if (old != nullptr && old->type != field.type && fromArchive.contains(field.id) &&
          archiveHolds(*entity, field, kept.row)) {
        continue;
      }
      add(columnOf(field), converted(*entity, kept.row, field, old, kept.before[field.id]));
    }
    base::Statement& exists =
        statement("SELECT 1 FROM " + q(entity->name) + " WHERE \"id\" = ?").bind(1, kept.row);
    const bool present = exists.step();
    exists.reset();
    std::string sql;
    if (present) {
      for (const auto& [column, value] : values) {
        sql += (sql.empty() ? "" : ", ") + q(column) + " = ?";
      }
      if (sql.empty()) {
        putLinksBack(*entity, kept);
        continue;
      }
      sql = "UPDATE " + q(entity->name) + " SET " + sql + " WHERE \"id\" = ?";
    } else {
      std::string columns = "\"id\"";
      std::string marks = "?";
      for (const auto& [column, value] : values) {
        columns += ", " + q(column);
        marks += ", ?";
      }
      sql = "INSERT INTO " + q(entity->name) + " (" + columns + ") VALUES (" + marks + ")";
    }
    base::Statement& write = statement(sql);
    int at = 1;
    if (!present) write.bind(at++, kept.row);
    for (const auto& [column, value] : values) write.bind(at++, loggedSqlValue(value));
    if (present) write.bind(at, kept.row);
    write.exec();
    putLinksBack(*entity, kept);
    ++_putBack;
  }
}

}  // namespace corvanta::detail
