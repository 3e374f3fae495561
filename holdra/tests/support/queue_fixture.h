/*
 * Each test gets its own folder, clock and storage, and may replace the storage while keeping the
 * file. The row helpers read through the storage's own connection, so inside an open transaction
 * they also see its uncommitted work.
 */
#pragma once
// A storage on a fresh file with a ManualClock, plus helpers to read rows.

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/sqlite.h"
#include "holdra/sqlite_storage.h"
#include "support/recording_clock.h"
#include "support/temp_dir.h"

namespace holdra::testing {

class StorageTest : public ::testing::Test {
 protected:
  StorageTest() { reopen(); }

  void reopen() {
    // Destroys the old storage before the new one opens the file, so the two never overlap.
    // References obtained from storage() earlier are invalid afterwards.
    _storage.reset();
    StorageOptions options;
    options.clock = &_clock;
    _storage = std::make_unique<SQLiteStorage>(path(), options);
  }
  std::string path() const { return (_dir / "holdra/queue.sqlite").string(); }
  SQLiteStorage& storage() { return *_storage; }
  RecordingClock& clock() { return _clock; }

  QueueEntry entry(const std::string& id, base::Json data = base::Json::object()) {
    // Only an empty object is filled in: entry("a") carries {"id": "a"}, while other data is kept
    // as given.
    if (data.is_object() && data.empty()) data["id"] = id;
    return QueueEntry::create(id, std::move(data), _clock.now());
  }
  void put(const std::string& queue, const QueueEntry& e) {
    storage().store(queue, e, StoreConflict::replace);
  }

  // One column of an entry's row, as text (NULL gives nullopt).
  std::optional<std::string> column(const std::string& queue, const std::string& id,
                                    const std::string& name) {
    // A column name cannot be a bound parameter, so it is joined into the SQL text; the values are
    // bound.
    base::Statement select(storage().database(), "SELECT " + name +
                                                     " FROM queue_entries WHERE queue_name = ? "
                                                     "AND id = ?");
    select.bind(1, queue).bind(2, id);
    if (!select.step() || select.isNull(0)) return std::nullopt;
    return select.getText(0);
  }
  // The entries that carry a lease, live or run out.
  std::int64_t leasedRows() {
    return storage().database().scalarInt(
        "SELECT count(*) FROM queue_entries WHERE locked_by IS NOT NULL");
  }
  std::string status(const std::string& queue, const std::string& id) {
    return column(queue, id, "status").value_or("<none>");
  }

 private:
  // Members are destroyed in reverse order, so the storage goes before the clock it points to and
  // the folder holding its file.
  TempDir _dir;
  RecordingClock _clock;
  std::unique_ptr<SQLiteStorage> _storage;
};

}  // namespace holdra::testing
