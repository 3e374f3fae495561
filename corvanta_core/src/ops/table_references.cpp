/*
 * Edits the stored text of CREATE TABLE statements so that a column's foreign key can be dropped,
 * parked in a comment, brought back or added. The text is cut into tokens and then into column
 * items, and the editors copy it through byte for byte except for the clause they change. A parked
 * clause lives inside an SQL comment, so SQLite ignores it while the text still carries it. The
 * functions that take a context pick the tables, compare the text before and after, and write back
 * only a real change.
 */
#include "corvanta_core/ops/table_references.h"

#include <optional>
#include <utility>
#include <vector>

#include "base/text.h"
#include "corvanta_core/sql_names.h"

namespace corvanta {
namespace {

// Space covers comments as well as blanks. That is why a parked clause is never matched as a
// keyword and has to be looked for inside Space tokens.
enum class SqlTokenKind { Space, Word, Name, Text, Mark };

// Byte offsets into the text, with end one past the last byte. Tokens follow each other without
// gaps, so cutting the text at token edges loses nothing.
struct SqlToken {
  SqlTokenKind kind;
  std::size_t begin;
  std::size_t end;
};

// Bytes from 0x80 up count as word characters, which keeps a UTF-8 name in one token. The cast
// matters because plain char may be signed, and such bytes would then compare as negative.
bool isSqlWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

bool isSqlSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The end of a quoted token that opens at `at` and closes with `close`; a
// doubled closing character stands for itself.
std::size_t quotedEnd(std::string_view sql, std::size_t at, char close) {
  std::size_t i = at + 1;
  while (i < sql.size()) {
    if (sql[i] != close) {
      ++i;
      continue;
    }
    // A doubled quote stays inside the token, so "a""b" is one name. Square brackets have no such
    // escape and end at the first closing bracket.
    if (close != ']' && i + 1 < sql.size() && sql[i + 1] == close) {
      i += 2;
      continue;
    }
    return i + 1;
  }
  // An unclosed quote takes the rest of the text, so the tokenizer still reaches the end.
  return sql.size();
}

// Swallows a whole run of blanks and comments, so two Space tokens never stand side by side. It
// returns `at` itself when nothing blank starts there, which sqlTokens uses as its test for a real
// token.
std::size_t spaceEnd(std::string_view sql, std::size_t at) {
  std::size_t i = at;
  while (i < sql.size()) {
    if (isSqlSpace(sql[i])) {
      ++i;
    } else if (sql.substr(i, 2) == "--") {
      const std::size_t line = sql.find('\n', i);
      i = line == std::string_view::npos ? sql.size() : line + 1;
    } else if (sql.substr(i, 2) == "/*") {
      const std::size_t close = sql.find("*/", i + 2);
      i = close == std::string_view::npos ? sql.size() : close + 2;
    } else {
      break;
    }
  }
  return i;
}

// SQL split into blanks and comments, words, quoted names, texts and marks.
std::vector<SqlToken> sqlTokens(std::string_view sql) {
  std::vector<SqlToken> tokens;
  std::size_t at = 0;
  while (at < sql.size()) {
    const char c = sql[at];
    // Whichever branch is taken, end lands past at, so the loop moves on with every token.
    std::size_t end = spaceEnd(sql, at);
    SqlTokenKind kind = SqlTokenKind::Space;
    if (end == at) {
      if (c == '"' || c == '`' || c == '[') {
        kind = SqlTokenKind::Name;
        end = quotedEnd(sql, at, c == '[' ? ']' : c);
      } else if (c == '\'') {
        kind = SqlTokenKind::Text;
        end = quotedEnd(sql, at, '\'');
      } else if (isSqlWordChar(c)) {
        kind = SqlTokenKind::Word;
        end = at;
        while (end < sql.size() && isSqlWordChar(sql[end])) ++end;
      } else {
        kind = SqlTokenKind::Mark;
        end = at + 1;
      }
    }
    tokens.push_back(SqlToken{kind, at, end});
    at = end;
  }
  return tokens;
}

// One column definition or table constraint of a CREATE TABLE body: the
// indexes of its first and one past its last token.
struct TableItem {
  std::size_t first;
  std::size_t last;
};

class TableSql {
 public:
  // Holds only a view of the text, so the string passed in must outlive this object. The members
  // are initialised in the order they are declared, and split needs both the text and the tokens.
  explicit TableSql(std::string_view sql) : _sql(sql), _tokens(sqlTokens(sql)) { split(); }

  const std::vector<TableItem>& items() const { return _items; }
  const std::vector<SqlToken>& tokens() const { return _tokens; }

  std::string_view text(std::size_t token) const {
    const SqlToken& t = _tokens[token];
    return _sql.substr(t.begin, t.end - t.begin);
  }
  // The bound is the whole token list, not the current item, so callers may pass an index one past
  // the end. A quoted "references" is a Name token and does not match the keyword.
  bool isWord(std::size_t token, std::string_view word) const {
    return token < _tokens.size() && _tokens[token].kind == SqlTokenKind::Word &&
           base::asciiLower(text(token)) == base::asciiLower(word);
  }
  bool isMark(std::size_t token, char mark) const {
    return token < _tokens.size() && _tokens[token].kind == SqlTokenKind::Mark &&
           _sql[_tokens[token].begin] == mark;
  }
  // The next token after `token` that is not blank, or the end.
  std::size_t next(std::size_t token, std::size_t last) const {
    // Starting one past `token` lets callers pass end - 1 to get the first non-blank token at or
    // after end.
    std::size_t i = token + 1;
    while (i < last && _tokens[i].kind == SqlTokenKind::Space) ++i;
    return i;
  }
  // A name as SQLite reads it: quotes taken off, doubled quotes made single.
  std::string name(std::size_t token) const {
    const std::string_view raw = text(token);
    if (_tokens[token].kind != SqlTokenKind::Name || raw.size() < 2) return std::string(raw);
    const char close = raw.back();
    std::string out;
    for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
      out += raw[i];
      // Skips the second quote of a pair: the raw token "a""b" comes out as a"b. The size test
      // keeps the closing quote from being taken for half of a pair.
      if (raw[i] == close && close != ']' && i + 2 < raw.size() && raw[i + 1] == close) ++i;
    }
    return out;
  }
  // The column an item defines, or "" for a table constraint.
  std::string columnOfItem(const TableItem& item) const {
    std::size_t first = item.first;
    // One step is enough here because neighbouring blanks and comments are merged into a single
    // token.
    if (first < item.last && _tokens[first].kind == SqlTokenKind::Space) ++first;
    if (first >= item.last) return {};
    // Only unquoted words mark a constraint, so a column whose quoted name is "check" is still
    // seen as a column.
    for (std::string_view word : {"constraint", "primary", "unique", "check", "foreign"}) {
      if (isWord(first, word)) return {};
    }
    return name(first);
  }

 private:
  // Splits only the first top-level group and ignores what follows it. In t(a, b DECIMAL(10,2))
  // the second comma sits at depth 2, so the result is two items, not three.
  void split() {
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < _tokens.size(); ++i) {
      if (isMark(i, '(')) {
        if (++depth == 1) start = i + 1;
      } else if (isMark(i, ')')) {
        if (depth-- == 1) {
          _items.push_back(TableItem{start, i});
          return;
        }
      } else if (depth == 1 && isMark(i, ',')) {
        _items.push_back(TableItem{start, i});
        start = i + 1;
      }
    }
  }

  std::string_view _sql;
  std::vector<SqlToken> _tokens;
  std::vector<TableItem> _items;
};

// The token one past a parenthesised group that opens at `open`.
std::size_t groupEnd(const TableSql& sql, std::size_t open, std::size_t last) {
  int depth = 0;
  for (std::size_t i = open; i < last; ++i) {
    if (sql.isMark(i, '(')) ++depth;
    if (sql.isMark(i, ')') && --depth == 0) return i + 1;
  }
  return last;
}

// The token one past the foreign key clause whose REFERENCES is at `at`.
std::size_t referenceEnd(const TableSql& sql, std::size_t at, std::size_t last) {
  // The caller must have checked that a table name follows REFERENCES before `last`. From here on,
  // end moves only past tokens accepted as part of the clause, so blanks after it stay outside.
  std::size_t end = sql.next(at, last) + 1;
  std::size_t i = sql.next(end - 1, last);
  if (sql.isMark(i, '(')) {
    end = groupEnd(sql, i, last);
    i = sql.next(end - 1, last);
  }
  while (i < last) {
    std::size_t after = i;
    if (sql.isWord(i, "on")) {
      // For ON DELETE CASCADE this lands on CASCADE. SET NULL, SET DEFAULT and NO ACTION have a
      // second word, so one more step is taken for them.
      after = sql.next(sql.next(i, last), last);
      if (sql.isWord(after, "set") || sql.isWord(after, "no")) after = sql.next(after, last);
    } else if (sql.isWord(i, "match")) {
      after = sql.next(i, last);
    } else if (sql.isWord(i, "not") || sql.isWord(i, "deferrable")) {
      // NOT needs a look ahead: in REFERENCES t(id) NOT NULL the NOT belongs to the column, and
      // taking it would remove the column's NOT NULL together with the reference.
      const std::size_t word = sql.isWord(i, "not") ? sql.next(i, last) : i;
      if (!sql.isWord(word, "deferrable")) break;
      after = word;
      const std::size_t initially = sql.next(word, last);
      if (sql.isWord(initially, "initially")) after = sql.next(initially, last);
    } else {
      break;
    }
    // A piece cut off by the end of the item is left out, and end stays after the last complete
    // one.
    if (after >= last) break;
    end = after + 1;
    i = sql.next(after, last);
  }
  return end;
}

// Also applied to column names in withReferencesKept. The queries below test the same six
// characters with substr, so a change of prefix has to be made in each place.
bool isArchivedTable(std::string_view table) { return table.starts_with("_arch_"); }

// A clause taken out of a table that holds archived data is kept beside its
// column in a comment, so the table's text comes back exactly when the data
// does.
constexpr std::string_view kKeptOpen = "/*kept ";
// SQLite ends a comment at the first of these, which is why a clause that contains one cannot be
// parked.
constexpr std::string_view kKeptClose = "*/";

enum class ClauseFate { Stay, Drop, Keep };

// The CREATE TABLE text with each column REFERENCES clause left, taken out or
// kept in a comment as `fate` says for its column and table.
template <typename Fate>
std::string editReferences(std::string_view createSql, const Fate& fate) {
  const TableSql sql(createSql);
  std::string out;
  // Offset up to which the input has been dealt with. With no edits the whole text is returned
  // unchanged, and callers rely on that when they compare before and after.
  std::size_t copied = 0;
  for (const TableItem& item : sql.items()) {
    const std::string column = sql.columnOfItem(item);
    // Skips table constraints, so a FOREIGN KEY (...) REFERENCES at table level is left as it
    // stands.
    if (column.empty()) continue;
    for (std::size_t i = item.first; i < item.last; ++i) {
      if (!sql.isWord(i, "references")) continue;
      const std::size_t target = sql.next(i, item.last);
      if (target >= item.last) continue;
      const std::size_t end = referenceEnd(sql, i, item.last);
      const std::size_t clauseBegin = sql.tokens()[i].begin;
      const std::size_t clauseEnd = sql.tokens()[end - 1].end;
      const std::string_view clause = createSql.substr(clauseBegin, clauseEnd - clauseBegin);
      ClauseFate decided = fate(column, sql.name(target));
      // A comment inside the clause would close the kept comment early and leave the rest of it as
      // live SQL. Such a clause is dropped instead and cannot be brought back later.
      if (decided == ClauseFate::Keep && clause.find(kKeptClose) != std::string_view::npos) {
        decided = ClauseFate::Drop;
      }
      if (decided == ClauseFate::Drop) {
        // The blank before the clause goes with it, so a INTEGER REFERENCES t(id) NOT NULL becomes
        // a INTEGER NOT NULL with a single space.
        const bool blankBefore = i > item.first && sql.tokens()[i - 1].kind == SqlTokenKind::Space;
        const std::size_t from = sql.tokens()[blankBefore ? i - 1 : i].begin;
        out += createSql.substr(copied, from - copied);
        copied = clauseEnd;
      } else if (decided == ClauseFate::Keep) {
        out += createSql.substr(copied, clauseBegin - copied);
        out += kKeptOpen;
        out += clause;
        out += kKeptClose;
        copied = clauseEnd;
      }
      // The loop's own increment then continues at the first token after the clause.
      i = end - 1;
    }
  }
  return out + std::string(createSql.substr(copied));
}

// Where a kept clause of the item begins and ends in the text, if it has one.
std::optional<std::pair<std::size_t, std::size_t>> keptClauseOf(const TableSql& sql,
                                                                const TableItem& item) {
  // Searching only Space tokens means a default text that happens to contain the marker is not
  // mistaken for a kept clause. The first match wins, and the returned range includes both
  // markers.
  for (std::size_t i = item.first; i < item.last; ++i) {
    if (sql.tokens()[i].kind != SqlTokenKind::Space) continue;
    const std::string_view blank = sql.text(i);
    const std::size_t open = blank.find(kKeptOpen);
    if (open == std::string_view::npos) continue;
    const std::size_t close = blank.find(kKeptClose, open + kKeptOpen.size());
    if (close == std::string_view::npos) continue;
    const std::size_t begin = sql.tokens()[i].begin + open;
    return std::make_pair(begin, sql.tokens()[i].begin + close + kKeptClose.size());
  }
  return std::nullopt;
}

// A kept clause as it is written back: its table becomes `target` unless it
// already names it.
std::string keptClauseFor(std::string_view kept, std::string_view target) {
  const std::string_view clause =
      kept.substr(kKeptOpen.size(), kept.size() - kKeptOpen.size() - kKeptClose.size());
  // The added parenthesis gives next() a token to start from, since it looks only past the index
  // it is given.
  const std::string wrapped = "(" + std::string(clause) + ")";
  const TableSql sql(wrapped);
  // The clause parsed inside parentheses of its own: token 0 is "(".
  const std::size_t references = sql.next(0, sql.tokens().size());
  const std::size_t table = sql.next(references, sql.tokens().size());
  if (!sql.isWord(references, "references") || table >= sql.tokens().size() ||
      sql.name(table) == target) {
    return std::string(clause);
  }
  // Positions are one too high because of the added parenthesis. For REFERENCES old(id) the name
  // is at 12 to 15 in the wrapped text and at 11 to 14 in the clause. Only the name is replaced,
  // so ON DELETE and similar parts survive.
  const std::size_t at = sql.tokens()[table].begin - 1;
  const std::size_t after = sql.tokens()[table].end - 1;
  return std::string(clause.substr(0, at)) + q(target) + std::string(clause.substr(after));
}

// Rewrites the stored CREATE TABLE text of a table. SQLite reads the schema
// again once its version changes; a rollback of the savepoint undoes both.
void replaceTableSql(OpContext& ctx, const std::string& table, const std::string& sql) {
  // Only the schema text changes and the stored rows are not rewritten, so the new text must
  // describe the same columns in the same order.
  const std::int64_t version = ctx.db.scalarInt("PRAGMA schema_version");
  ctx.exec("PRAGMA writable_schema = ON");
  try {
    ctx.db.prepare("UPDATE sqlite_schema SET sql = ? WHERE type = 'table' AND name = ?")
        .bind(1, sql)
        .bind(2, table)
        .exec();
    ctx.exec("PRAGMA schema_version = " + std::to_string(version + 1));
  } catch (...) {
    // Turned off on the failure path too, or the connection would be left able to write to the
    // schema table.
    ctx.exec("PRAGMA writable_schema = OFF");
    throw;
  }
  ctx.exec("PRAGMA writable_schema = OFF");
}

std::string createSqlOf(OpContext& ctx, const std::string& table) {
  std::optional<base::SqlValue> sql =
      ctx.db.scalar("SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = ?", {table});
  // A missing value or one that is not text gives an empty string. The editors return that
  // unchanged, so no write follows.
  if (!sql) return {};
  const auto* text = std::get_if<std::string>(&*sql);
  return text == nullptr ? std::string() : *text;
}

}  // namespace

// Never keeps a clause in a comment, so what it removes cannot be restored from the text. `drop`
// receives the table name with its quotes taken off.
std::string withoutReferences(std::string_view createSql, bool (*drop)(std::string_view table)) {
  return editReferences(createSql, [drop](std::string_view, std::string_view table) {
    return drop(table) ? ClauseFate::Drop : ClauseFate::Stay;
  });
}

std::string withReferencesKept(std::string_view createSql, bool archivedTable) {
  return editReferences(
      createSql, [archivedTable](std::string_view column, std::string_view table) {
        // A reference to an archived table stays in an archived table and is dropped from a live
        // one. A reference to a live table is parked if the table or the column is archived, and
        // otherwise stays.
        if (isArchivedTable(table)) return archivedTable ? ClauseFate::Stay : ClauseFate::Drop;
        return archivedTable || isArchivedTable(column) ? ClauseFate::Keep : ClauseFate::Stay;
      });
}

std::optional<std::string> withKeptReference(std::string_view createSql, std::string_view column,
                                             std::string_view target) {
  const TableSql sql(createSql);
  for (const TableItem& item : sql.items()) {
    // Names are compared exactly, including case. Nothing is returned both when the column is
    // absent and when it has no kept clause.
    if (sql.columnOfItem(item) != column) continue;
    const auto kept = keptClauseOf(sql, item);
    if (!kept) return std::nullopt;
    const auto [begin, end] = *kept;
    return std::string(createSql.substr(0, begin)) +
           keptClauseFor(createSql.substr(begin, end - begin), target) +
           std::string(createSql.substr(end));
  }
  return std::nullopt;
}

std::string withReference(std::string_view createSql, std::string_view column,
                          std::string_view target) {
  const TableSql sql(createSql);
  for (const TableItem& item : sql.items()) {
    if (sql.columnOfItem(item) != column) continue;
    std::size_t last = item.last;
    // A live reference wins and the text is returned untouched, whatever table it names. A kept
    // clause is tried next, and a new one is written only if there is neither.
    for (std::size_t i = item.first; i < last; ++i) {
      if (sql.isWord(i, "references")) return std::string(createSql);
    }
    if (std::optional<std::string> kept = withKeptReference(createSql, column, target)) {
      return *std::move(kept);
    }
    while (last > item.first && sql.tokens()[last - 1].kind == SqlTokenKind::Space) --last;
    // Inserts before the item's trailing blanks. If the item ends in a line comment, a clause put
    // after it on the same line would become part of the comment.
    const std::size_t at = sql.tokens()[last - 1].end;
    return std::string(createSql.substr(0, at)) + " REFERENCES " + q(target) + "(" + q("id") + ")" +
           std::string(createSql.substr(at));
  }
  return std::string(createSql);
}

int detachArchivedReferences(OpContext& ctx) {
  // Live tables lose their references into the archive; archived tables and
  // archived columns keep theirs to live tables in comments.
  std::vector<std::pair<std::string, bool>> tables;
  // The conditions mirror the cases in withReferencesKept that change something. The foreign key
  // list does not show clauses already in comments, so a repeated run does not pick those up
  // again.
  base::Statement find = ctx.db.prepare(
      "SELECT DISTINCT m.name, substr(m.name, 1, 6) = '_arch_' "
      "FROM sqlite_schema m, pragma_foreign_key_list(m.name) k WHERE m.type = 'table' AND "
      "(substr(k.\"table\", 1, 6) = '_arch_' AND substr(m.name, 1, 6) <> '_arch_' OR "
      "substr(k.\"table\", 1, 6) <> '_arch_' AND "
      "(substr(m.name, 1, 6) = '_arch_' OR substr(k.\"from\", 1, 6) = '_arch_')) ORDER BY m.name");
  while (find.step()) tables.emplace_back(find.getText(0), find.getInt(1) != 0);
  // The names were all read first, so no schema text is rewritten while the query is still
  // stepping through the schema.
  int changed = 0;
  for (const auto& [table, archived] : tables) {
    const std::string before = createSqlOf(ctx, table);
    const std::string after = withReferencesKept(before, archived);
    if (after == before) continue;
    replaceTableSql(ctx, table, after);
    ++changed;
  }
  return changed;
}

void reattachKeptReferences(OpContext& ctx) {
  std::vector<std::pair<std::string, std::string>> kept;
  // Archived tables are left out, so their clauses stay parked. The marker search is only a rough
  // filter; keptClauseOf decides whether there really is a kept clause.
  base::Statement find = ctx.db.prepare(
      "SELECT name, sql FROM sqlite_schema WHERE type = 'table' "
      "AND substr(name, 1, 6) <> '_arch_' AND instr(sql, ?) > 0");
  find.bind(1, std::string(kKeptOpen));
  while (find.step()) kept.emplace_back(find.getText(0), find.getText(1));
  for (const auto& [table, before] : kept) {
    // Pairs each linking column with the table the model names for it now, so a clause parked
    // under an older table name returns with the current one.
    std::vector<std::pair<std::string, std::string>> links;
    for (const Entity& entity : ctx.model.entities) {
      for (const Field& field : entity.fields) {
        if (field.type != FieldType::Ref || !field.target) continue;
        // A many field has no column here; its links are the two id columns of its join table.
        if (field.many && joinTable(entity, field) == table) {
          links.emplace_back("from_id", entity.name);
          links.emplace_back("to_id", *field.target);
        } else if (!field.many && entity.name == table) {
          links.emplace_back(columnOf(field), *field.target);
        }
      }
      if (entity.name == table && entity.kind == EntityKind::Line && entity.parent) {
        links.emplace_back("parent_id", *entity.parent);
      }
    }
    // Each link works on the result of the one before, so several clauses return with one schema
    // write. A kept clause whose column has no link in the model stays in its comment.
    std::string after = before;
    for (const auto& [column, target] : links) {
      if (std::optional<std::string> back = withKeptReference(after, column, target)) {
        after = *std::move(back);
      }
    }
    if (after != before) replaceTableSql(ctx, table, after);
  }
}

// Writes nothing when the column already has a reference or the table has no such column, because
// the text then comes back equal.
void attachReference(OpContext& ctx, const std::string& table, const std::string& column,
                     const std::string& target) {
  const std::string before = createSqlOf(ctx, table);
  const std::string after = withReference(before, column, target);
  if (after != before) replaceTableSql(ctx, table, after);
}

}  // namespace corvanta
