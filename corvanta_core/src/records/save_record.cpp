// Writing records: own columns, many-links, line rows, rules and events.

#include <fmt/format.h>
#include <sqlite3.h>

#include "base/sqlite.h"
#include "base/text_walk.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/records/records.h"
#include "corvanta_core/sql_names.h"
#include "engine/app_access.h"
#include "outline/text_helpers.h"
#include "records/decimal_text.h"
#include "records/row_reader.h"
#include "records/value_check.h"
#include "records/write_statement.h"

namespace corvanta {
namespace {

using base::Json;

// Only null and all-space text count as blank; a 0 or a false is content, so saveLines keeps a new
// line row that holds nothing else.
bool isBlankCell(const Json& value) {
  return value.is_null() ||
         (value.is_string() && base::isAllUnicodeSpace(value.get_ref<const std::string&>()));
}

// The readable text of a database refusal.
std::string plainRefusal(const std::string& message) {
  if (message.find("UNIQUE constraint failed") != std::string::npos) {
    // SQLite names the columns as table.column at the end of its message, so the text after the
    // last dot is the column: "UNIQUE constraint failed: invoice.number" gives "number". With
    // several columns listed, only the last one is named.
    const std::size_t dot = message.rfind('.');
    const std::string column(base::trimUnicodeSpace(
        dot == std::string::npos ? std::string_view(message)
                                 : std::string_view(message).substr(dot + 1)));
    return detail::notUniqueText(column);
  }
  if (message.find("FOREIGN KEY") != std::string::npos) return "That reference no longer exists";
  return message;
}

// A new record's auto numbers: one past the table's highest, read as each
// is taken.
class TableNumbers final : public detail::AutoNumbers {
 public:
  // Holds plain references, so it must not outlive the Records and Entity it is given; saveRecord
  // makes one on its stack for each row.
  TableNumbers(Records& records, const Entity& entity) : _records(records), _entity(entity) {}
  std::int64_t next(const Field& field) override { return _records.nextNumber(_entity, field); }

 private:
  Records& _records;
  const Entity& _entity;
};

// Runs the bound write.
void runWrite(base::Statement& write) {
  try {
    write.exec();
  } catch (const base::SqliteError& error) {
    // Only refusals of the data become the person's message; a busy or
    // failing database stays a database error.
    if (!error.isConstraint()) throw;
    throw RecordError(plainRefusal(error.what()));
  }
}

}  // namespace

void detail::execWrite(base::Statement& write, const std::vector<base::SqlValue>& binds) {
  write.bindAll(binds);
  runWrite(write);
}

// The text values are bound in place, so the statement points into `binds` until the bindings are
// cleared. That is why they are cleared both after a successful write and before a failure is
// passed on: the caller may free the strings as soon as this returns.
void detail::execWriteUncopied(base::Statement& write, const std::vector<base::SqlValue>& binds) {
  for (std::size_t i = 0; i < binds.size(); ++i) {
    // SQL parameters count from 1, the vector from 0.
    const int index = static_cast<int>(i + 1);
    if (const auto* text = std::get_if<std::string>(&binds[i])) {
      write.bindUncopied(index, *text);
    } else {
      write.bind(index, binds[i]);
    }
  }
  try {
    runWrite(write);
  } catch (...) {
    write.clearBindings();
    throw;
  }
  write.clearBindings();
}

// The answer is kept per entity name, so the schema is asked once for a table while its entry
// lasts. SQLite reports OK only when both the table and the column exist.
bool Records::hasUidColumn(const Entity& entity) {
  dropStalePlans();
  const auto found = _uidColumns.find(entity.name);
  if (found != _uidColumns.end()) return found->second;
  // Answered from the connection's schema, without a statement.
  const bool has = sqlite3_table_column_metadata(detail::AppAccess::db(_app).handle(), nullptr,
                                                 entity.name.c_str(), "_uid", nullptr, nullptr,
                                                 nullptr, nullptr, nullptr) == SQLITE_OK;
  _uidColumns.emplace(entity.name, has);
  return has;
}

// Writes one row to the event table, with the actor, depth and chain this Records currently
// carries. The bind numbers follow the column list, so a new column must be added in both places.
// An empty chain is stored as NULL through nullif.
void Records::event(const Entity& entity, std::int64_t id, const char* what,
                    const std::optional<std::string>& state) {
  statement(
      "INSERT INTO _cv_events (ts, entity, record, event, state, actor, fires, depth, chain) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, nullif(?, ''))")
      .bind(1, _app.ts())
      .bind(2, entity.name)
      .bind(3, id)
      .bind(4, what)
      .bind(5, state)
      .bind(6, _actor)
      .bind(7, _fires ? 1 : 0)
      .bind(8, _depth)
      .bind(9, _chain)
      .exec();
}

// Reads the state as the table holds it now. A missing row and a NULL state both give nullopt, so
// callers cannot tell them apart.
std::optional<std::string> Records::stateOf(const Entity& entity, const Field& status,
                                            std::int64_t id) {
  base::Statement& read = statement("SELECT " + q(columnOf(status)) + " AS s FROM " +
                                    q(entity.name) + " WHERE \"id\" = ?");
  read.bind(1, id);
  std::optional<std::string> state;
  if (read.step()) state = read.getOptionalText(0);
  // Ends the read, so that the statement does not stay open on the table while later writes run.
  read.reset();
  return state;
}

// An empty table gives 1, since max() is then NULL and coalesce makes it 0; rows numbered 1, 2 and
// 7 give 8, so gaps are not filled.
std::int64_t Records::nextNumber(const Entity& entity, const Field& field) {
  return detail::AppAccess::db(_app).scalarInt("SELECT coalesce(max(" + q(columnOf(field)) +
                                               "), 0) + 1 AS n FROM " + q(entity.name));
}

// The public entry for a write: refuses it first if writes are held, then runs saveOwn in a
// transaction with a savepoint inside. The release is reached only when saveOwn did not throw.
std::int64_t Records::save(std::string_view entityName, const Json& values,
                           std::optional<std::int64_t> id, const Json& lines) {
  const Entity& owner = entity(entityName);
  base::Database& db = detail::AppAccess::db(_app);
  detail::AppAccess::refuseHeldWrite(_app);
  return base::withTransaction(db, [&] {
    // Inside a caller's transaction a refused save takes back all it wrote.
    base::Savepoint savepoint(db, "cv_save");
    const std::int64_t saved = saveOwn(owner, values, id, lines);
    savepoint.release();
    return saved;
  });
}

// Opens no transaction or savepoint and does not ask refuseHeldWrite, unlike save, so undoing a
// partial write is left to the caller. No line rows are passed, which leaves the stored ones
// untouched.
std::int64_t Records::saveWithin(std::string_view entityName, const Json& values,
                                 std::optional<std::int64_t> id) {
  return saveOwn(entity(entityName), values, id, Json::object());
}

// Wraps saveRecord with the events of a top-level record. Line entities get no events; a new line
// sent through here is refused by saveRecord, because no parent is passed.
std::int64_t Records::saveOwn(const Entity& owner, const Json& values,
                              std::optional<std::int64_t> id, const Json& lines) {
  const Field* status = nullptr;
  if (owner.kind != EntityKind::Line) {
    for (const Field& field : owner.fields) {
      if (field.type == FieldType::Status) {
        status = &field;
        break;
      }
    }
  }
  std::optional<std::string> before;
  // Must be read before saveRecord overwrites it, as it is what the new state is compared with.
  if (id && status) before = stateOf(owner, *status, *id);
  const std::int64_t saved = saveRecord(owner, values, id, lines, std::nullopt, std::nullopt, true);
  if (owner.kind != EntityKind::Line) {
    // Read back from the table rather than taken from `values`, which may leave the status out or
    // hold it in a form that was settled differently.
    const std::optional<std::string> after = status ? stateOf(owner, *status, saved) : std::nullopt;
    event(owner, saved, id ? "updated" : "created", after);
    // An update from "open" to "won" writes "updated" and then "entered_state"; one that keeps the
    // state, or leaves it NULL, writes "updated" alone. A new record writes just "created", which
    // carries its first state.
    if (id && after && after != before) event(owner, saved, "entered_state", after);
  }
  return saved;
}

// Writes one row, then its links, its line rows and the rule checks, in that order, because links
// and lines need the row's id and the rules look at what was stored. saveLines calls back here for
// each line row it has to write. With `check` false, neither the collected value errors nor the
// rules refuse the save, and the same holds for its lines.
std::int64_t Records::saveRecord(const Entity& entity, const Json& values,
                                 std::optional<std::int64_t> id, const Json& lines,
                                 std::optional<std::int64_t> parent,
                                 std::optional<std::int64_t> position, bool check) {
  const bool isNew = !id;
  TableNumbers numbers(*this, entity);
  detail::ValueCheck settled(entity, _zone);
  // These two run in parallel: the n-th column belongs to the n-th bind. Whatever adds to one must
  // add to the other at the same point.
  std::vector<std::string> columns;
  std::vector<base::SqlValue> binds;
  // The value arrives as its own copy, so a long text can be moved into the bind instead of copied
  // again.
  settled.settleAll(values, isNew, &numbers, [&](const Field& field, Json value) {
    columns.push_back(columnOf(field));
    binds.push_back(detail::sqlValueOf(std::move(value)));
  });
  if (check) settled.raise();
  if (entity.kind == EntityKind::Line) {
    if (isNew) {
      if (!parent) throw RecordError("a line needs its parent");
      columns.push_back("parent_id");
      binds.push_back(*parent);
    }
    if (position) {
      columns.push_back("position");
      binds.push_back(*position);
    }
  }
  std::int64_t saved = 0;
  if (isNew) {
    std::string sql = "INSERT INTO " + q(entity.name);
    std::string names, marks;
    // The row's lasting identity is written with the row, as the table's
    // trigger would write it right after, which spares the trigger's update.
    if (hasUidColumn(entity)) {
      // The identity is computed by SQL and has no "?", so it is put into the names and marks
      // directly; in `columns` it would need a bind and shift the others.
      names = q("_uid");
      marks = "lower(hex(randomblob(16)))";
    }
    for (const std::string& column : columns) {
      names += (names.empty() ? "" : ", ") + q(column);
      marks += marks.empty() ? "?" : ", ?";
    }
    // SQLite does not accept an empty column list, so a row with nothing to set takes the DEFAULT
    // VALUES form.
    sql += names.empty() ? " DEFAULT VALUES" : " (" + names + ") VALUES (" + marks + ")";
    detail::execWrite(statement(sql), binds);
    // Taken before the links and lines are written, since their inserts would change the
    // connection's last row id.
    saved = detail::AppAccess::db(_app).lastInsertRowId();
  } else {
    // Also keeps the SET list from being empty when the caller changes only links or lines.
    columns.push_back("updated_at");
    binds.push_back(_app.ts());
    std::string sets;
    for (const std::string& column : columns)
      sets += (sets.empty() ? "" : ", ") + q(column) + " = ?";
    std::string sql = "UPDATE " + q(entity.name) + " SET " + sets + " WHERE \"id\" = ?";
    // The binds after the SET list follow the WHERE clause. Changing one field "name" gives SET
    // "name" = ?, "updated_at" = ? WHERE "id" = ?, with three binds in that order.
    binds.push_back(*id);
    // A line row is changed only under its own record, never moved from
    // another one.
    if (entity.kind == EntityKind::Line && parent) {
      sql += " AND \"parent_id\" = ?";
      binds.push_back(*parent);
    }
    detail::execWrite(statement(sql), binds);
    // SQLite counts matched rows even if their values stay the same, so 0 means no such row. For a
    // line it can also mean that the row belongs to another parent, which gives the same message.
    if (detail::AppAccess::db(_app).changes() == 0)
      throw RecordError(entity.displayLabel() + " #" + std::to_string(*id) + " no longer exists");
    saved = *id;
  }
  saveManyLinks(entity, saved, values);
  saveLines(entity, saved, lines, check);
  if (check) checkRules(entity, saved, entity.kind == EntityKind::Line ? position : std::nullopt);
  return saved;
}

// Replaces the links of each many-field that `values` names. A field left out keeps its links,
// while one given as null or anything but an array loses them all.
void Records::saveManyLinks(const Entity& entity, std::int64_t id, const Json& values) {
  if (!values.is_object()) return;
  for (const Field& field : entity.fields) {
    if (field.type != FieldType::Ref || !field.many) continue;
    const auto given = values.find(field.name);
    if (given == values.end()) continue;
    const std::string table = q(joinTable(entity, field));
    detail::execWrite(statement("DELETE FROM " + table + " WHERE \"from_id\" = ?"), {id});
    if (!given->is_array()) continue;
    for (const Json& element : *given) {
      std::optional<std::int64_t> target;
      if (element.is_number_integer() && !element.is_number_unsigned()) {
        target = element.get<std::int64_t>();
      } else {
        target = detail::readWholeNumber(base::trimUnicodeSpace(textForm(element)));
      }
      // Elements that cannot be read as a whole number are passed over without an error.
      if (!target) continue;
      detail::execWrite(
          statement("INSERT OR IGNORE INTO " + table + " (\"from_id\", \"to_id\") VALUES (?, ?)"),
          {id, *target});
    }
  }
}

// Makes the stored lines match the given rows, one line entity at a time: writes or keeps each row
// in order, then deletes this parent's other rows. Entities not named in `lines` are untouched;
// one named with an empty list, or with something that is not an array, loses all its lines.
void Records::saveLines(const Entity& entity, std::int64_t id, const Json& lines, bool check) {
  if (!lines.is_object()) return;
  for (const auto& [name, rows] : lines.items()) {
    const Entity* line = _app.model().entity(name);
    if (!line) throw RecordError("no entity \"" + name + "\"");
    if (line->parent != entity.name)
      throw RecordError(line->name + " is not a line of " + entity.name);
    // Read before the loop, so the comparison below is with the positions as they were before this
    // save.
    const std::map<std::int64_t, std::optional<std::int64_t>> stored = linePositions(*line, id);
    std::vector<std::int64_t> kept;
    std::int64_t position = 0;
    for (const Json& row : rows.is_array() ? rows : Json::array()) {
      std::optional<std::int64_t> rowId;
      Json rowValues = row.is_object() ? row : Json::object();
      const auto idAt = rowValues.find("id");
      if (idAt != rowValues.end()) {
        if (idAt->is_number_integer() && !idAt->is_number_unsigned())
          rowId = idAt->get<std::int64_t>();
        // The id must go before the tests below, which ask whether any other cell was given, and
        // before the row is handed on as field values.
        rowValues.erase("id");
      }
      // A blank new row is dropped without using up a position: a filled, a blank and a filled row
      // are stored at 0 and 1.
      if (check && !rowId && std::all_of(rowValues.begin(), rowValues.end(), [](const Json& v) {
            return isBlankCell(v);
          }))
        continue;
      // A stored row of this record given by its id alone, where it already
      // is, has nothing to write: an edit of one line leaves the others as
      // they are (their rules are still checked).
      if (rowId && rowValues.empty()) {
        const auto at = stored.find(*rowId);
        // If rows 11 and 12 stood at 0 and 1 and only 12 is sent, it is now due at 0, so it goes
        // on to saveRecord to have its position written. A stored position of nullopt never
        // matches and is rewritten too.
        if (at != stored.end() && at->second == position) {
          if (check) checkRules(*line, *rowId, position);
          kept.push_back(*rowId);
          ++position;
          continue;
        }
      }
      kept.push_back(saveRecord(*line, rowValues, rowId, Json::object(), id, position++, check));
    }
    // Runs last, when the ids of newly inserted rows are known; earlier, it could not spare them.
    // With 11 and 12 kept, the condition becomes NOT IN (11,12); with none kept, all lines of the
    // parent go.
    std::string sql = "DELETE FROM " + q(line->name) + " WHERE \"parent_id\" = ?";
    if (!kept.empty()) {
      std::string ids;
      for (std::int64_t keptId : kept) ids += (ids.empty() ? "" : ",") + std::to_string(keptId);
      sql += " AND \"id\" NOT IN (" + ids + ")";
    }
    detail::execWrite(statement(sql), {id});
  }
}

// Maps the id of each line under `parent` to its position, with nullopt where the column holds no
// integer.
std::map<std::int64_t, std::optional<std::int64_t>> Records::linePositions(const Entity& line,
                                                                           std::int64_t parent) {
  std::map<std::int64_t, std::optional<std::int64_t>> positions;
  base::Statement& read =
      statement("SELECT \"id\", \"position\" FROM " + q(line.name) + " WHERE \"parent_id\" = ?");
  read.bind(1, parent);
  while (read.step()) {
    positions[read.getInt(0)] = read.columnType(1) == base::ColumnType::Integer
                                    ? std::optional<std::int64_t>(read.getInt(1))
                                    : std::nullopt;
  }
  read.reset();
  return positions;
}

std::optional<RowData> Records::preview(std::string_view entityName, const Json& values,
                                        std::optional<std::int64_t> id, const Json& lines) {
  return tryDraft(entityName, values, id, lines, true, false).row;
}

// Starting values for a new record, keyed by field name. Fields without a column or a default are
// left out, except a status, which takes the entity's first state whatever its default says.
Json Records::defaults(const Entity& entity) {
  Json values = Json::object();
  for (const Field& field : entity.fields) {
    if (!hasColumn(field)) continue;
    if (field.type == FieldType::Status) {
      values[field.name] = detail::firstState(entity);
    } else if (field.defaultValue == "today()") {
      // The date is the one in the person's zone, so near midnight it may differ from the UTC
      // date; 7 May 2024 becomes "2024-05-07".
      const base::CivilTime today = _zone.toLocal(_app.clock().now());
      values[field.name] = fmt::format("{:04}-{:02}-{:02}", today.year, today.month, today.day);
    } else if (field.defaultValue == "now()") {
      values[field.name] = _app.ts();
    } else if (!field.defaultValue.is_null()) {
      values[field.name] = coerce(field, field.defaultValue, _zone);
    }
  }
  return values;
}

// The pointers lead into the entity's own field list and are good only as long as it is.
std::vector<const Field*> Records::formFields(const Entity& entity) const {
  std::vector<const Field*> fields;
  for (const Field& field : entity.fields) {
    if (!field.hidden) fields.push_back(&field);
  }
  return fields;
}

}  // namespace corvanta
