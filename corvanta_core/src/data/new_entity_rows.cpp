#include "data/new_entity_rows.h"

#include <fmt/format.h>

#include <map>
#include <optional>

#include "base/log.h"
#include "base/sqlite.h"
#include "corvanta_core/records/values.h"
#include "engine/app_access.h"
#include "records/record_inserter.h"

namespace corvanta::detail {
namespace {

using base::Json;

// A new table's rows are appended, which needs its last pages only: while
// they are written, the connection's page cache is held to this size, for
// the file's cells already take their room, and put back afterwards.
constexpr std::int64_t kAppendCacheKib = 16 * 1024;

// The connection's page cache at a size of `kib` KiB while alive.
class PageCacheSize {
 public:
  PageCacheSize(base::Database& db, std::int64_t kib)
      : _db(db), _before(db.scalarInt("PRAGMA cache_size")) {
    db.exec(fmt::format("PRAGMA cache_size = {}", -kib));
  }
  PageCacheSize(const PageCacheSize&) = delete;
  PageCacheSize& operator=(const PageCacheSize&) = delete;
  ~PageCacheSize() {
    try {
      _db.exec(fmt::format("PRAGMA cache_size = {}", _before));
    } catch (const std::exception& error) {
      base::logger("corvanta.import")->warn("the page cache stays small: {}", error.what());
    }
  }

 private:
  base::Database& _db;
  std::int64_t _before;
};

// The links' title tables by column name.
using LinkTitles = std::map<std::string, TitleTable>;

LinkTitles linkTitles(Records& records, const CsvPlan& plan) {
  LinkTitles titles;
  for (const CsvColumn& column : plan.columns) {
    if (column.type != FieldType::Ref || !column.target) continue;
    titles.emplace(column.name, TitleTable(records, records.entity(*column.target)));
  }
  return titles;
}

// A link's value as the id of the record whose title it is, or null when
// none is (kept as unmatched).
void linkTitle(const TitleTable& titles, std::size_t column, Json& given, Unmatched& unmatched) {
  if (given.is_null()) return;
  const std::string text = textForm(given);
  const std::optional<std::int64_t> id = titles.find(text);
  given = id ? Json(*id) : Json(nullptr);
  if (!id) unmatched.add(column, text);
}

// How one row went.
void count(NewEntityRows& out, std::size_t row, const std::optional<std::string>& refusal) {
  if (refusal) {
    out.leftOut.push_back(fmt::format("row {}: {}", row + 2, *refusal));
    return;
  }
  ++out.saved;
}

// The rows through the inserter, by slot: each column's value goes to its
// field's place, over the defaults, with no object of names in between.
void insertRows(RecordInserter& inserter, const Json& defaults, const LinkTitles& titles,
                const CsvPlan& plan, NewEntityRows& out) {
  const std::size_t columns = plan.columns.size();
  std::vector<std::optional<std::size_t>> slots(columns);
  std::vector<const TitleTable*> links(columns, nullptr);
  for (std::size_t c = 0; c < columns; ++c) {
    slots[c] = inserter.slotOf(plan.columns[c].name);
    if (auto found = titles.find(plan.columns[c].name); found != titles.end()) {
      links[c] = &found->second;
    }
  }
  std::vector<Json> defaultRow(inserter.slotCount());
  for (const auto& [key, value] : defaults.items()) {
    if (std::optional<std::size_t> slot = inserter.slotOf(key)) defaultRow[*slot] = value;
  }
  std::vector<std::optional<Json>> cells;
  std::vector<Json> row(inserter.slotCount());
  for (std::size_t k = 0; k < plan.rows.size(); ++k) {
    plan.rows.read(k, cells);
    for (std::size_t f = 0; f < row.size(); ++f) row[f] = defaultRow[f];
    for (std::size_t c = 0; c < columns; ++c) {
      // The row's own values stand over the defaults.
      Json* value = nullptr;
      if (slots[c]) {
        value = &row[*slots[c]];
        if (cells[c]) *value = std::move(*cells[c]);
      } else if (cells[c]) {
        value = &*cells[c];
      }
      if (links[c] != nullptr && value != nullptr) linkTitle(*links[c], c, *value, out.unmatched);
    }
    std::optional<std::string> refusal;
    try {
      inserter.insertRow(row);
    } catch (const RecordError& error) {
      refusal = error.what();
    }
    count(out, k, refusal);
  }
}

// The rows through the row saver, a part at a time.
void saveRows(Records& records, const Entity& entity, const Json& defaults,
              const LinkTitles& titles, const CsvPlan& plan, NewEntityRows& out) {
  constexpr std::size_t kPartRows = 1000;
  RowSaver saver(records, entity, std::nullopt);
  std::vector<RowToSave> part;
  const auto savePart = [&](std::size_t end) {
    const std::vector<RowSave> saved = saver.save(part);
    for (std::size_t i = 0; i < saved.size(); ++i) {
      count(out, end - saved.size() + i, saved[i].refusal);
    }
    part.clear();
  };
  for (std::size_t k = 0; k < plan.rows.size(); ++k) {
    // The row's own values stand over the defaults.
    Json values = plan.rows[k];
    for (const auto& [key, value] : defaults.items()) {
      if (!values.contains(key)) values[key] = value;
    }
    for (std::size_t c = 0; c < plan.columns.size(); ++c) {
      auto table = titles.find(plan.columns[c].name);
      if (table == titles.end()) continue;
      auto given = values.find(plan.columns[c].name);
      if (given != values.end()) linkTitle(table->second, c, *given, out.unmatched);
    }
    part.push_back({std::move(values), std::nullopt});
    if (part.size() == kPartRows) savePart(k + 1);
  }
  savePart(plan.rows.size());
}

}  // namespace

NewEntityRows saveNewEntityRows(Records& records, const Entity& entity, CsvPlan& plan) {
  const LinkTitles titles = linkTitles(records, plan);
  const Json defaults = records.defaults(entity);
  NewEntityRows out;
  // A new entity has no rules yet: its rows go through one prepared insert
  // into the table made empty above.
  if (!RecordInserter::fits(records, entity)) {
    saveRows(records, entity, defaults, titles, plan, out);
    plan.rows = CsvPlanRows();
    return out;
  }
  RecordInserter inserter(records, entity, RecordInserter::Table::MadeEmpty);
  {
    PageCacheSize cache(AppAccess::db(records.app()), kAppendCacheKib);
    insertRows(inserter, defaults, titles, plan, out);
  }
  // The file's cells are let go before the identities' index is built.
  plan.rows = CsvPlanRows();
  inserter.finish();
  return out;
}

}  // namespace corvanta::detail
