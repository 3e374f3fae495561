#pragma once
// RecordReads: the reading side of a Records, and nothing else. A read off
// the GUI thread (a RecordReader's read, a screen's ReadSlot) is given one
// of these, so that it can list, count, search and summarise records but a
// write (a save, a transition, a removal, an operation of the engine) from
// it does not compile. The reader's connection refuses writes as well
// (query_only); this face says so before anything runs.
//
// A view, like std::string_view of a string: it holds a reference to the
// Records it reads through, copies freely and must not outlive it. It is
// made from any Records without a cast, since narrowing to the reads is
// always safe; its members are const in that sense (they do not rebind the
// view) and behave exactly as the Records members of the same name.
//
// Threading: as the Records it views (the thread of its engine).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "corvanta_core/csv/local_time_zone.h"
#include "corvanta_core/model.h"
#include "corvanta_core/records/records.h"

namespace corvanta {

namespace detail {
class AppAccess;
}

class RecordReads {
 public:
  // NOLINTNEXTLINE(google-explicit-constructor): a view made implicitly.
  RecordReads(Records& records) : _records(&records) {}

  const LocalTimeZone& zone() const { return _records->zone(); }
  const AppModel& model() const { return _records->model(); }
  const Entity& entity(std::string_view name) const { return _records->entity(name); }

  std::vector<RowData> list(std::string_view entity, const ListOptions& options = {}) const {
    return _records->list(entity, options);
  }
  std::optional<std::int64_t> eachRecord(std::string_view entity,
                                         const std::vector<std::string>& fields,
                                         std::int64_t afterId, std::size_t limit,
                                         const std::function<void(const RowData&)>& take) const {
    return _records->eachRecord(entity, fields, afterId, limit, take);
  }
  std::int64_t count(const Entity& entity, const SavedView* view = nullptr) const {
    return _records->count(entity, view);
  }
  std::vector<FoundRecord> pickFound(std::string_view entity, std::string_view search) const {
    return _records->pickFound(entity, search);
  }
  SummaryResult summarize(const Summary& summary) const { return _records->summarize(summary); }

  // What a list shown a window at a time reads besides its windows (its
  // count, totals, groups and the order read ahead): reads too, though they
  // keep what they read for the windows after them.
  ListAggregates& lists() const { return _records->lists(); }

  // How records and lists are shown.
  std::string titleOf(const Entity& entity, const base::Json& values) const {
    return _records->titleOf(entity, values);
  }
  std::string detailOf(const Entity& entity, const RowData& row) const {
    return _records->detailOf(entity, row);
  }
  std::vector<const Field*> listColumns(const Entity& entity, std::size_t max = 6,
                                        const SavedView* view = nullptr) const {
    return _records->listColumns(entity, max, view);
  }
  std::optional<Sort> listSort(const Entity& entity, const SavedView* view) const {
    return _records->listSort(entity, view);
  }
  std::vector<const Entity*> navigation() const { return _records->navigation(); }
  const Field* statusField(const Entity& entity) const { return _records->statusField(entity); }
  const Field* groupField(const Entity& entity, const SavedView* view) const {
    return _records->groupField(entity, view);
  }
  base::Json defaults(const Entity& entity) const { return _records->defaults(entity); }

 private:
  // The library's own reads that prepare their statements themselves (an
  // import's forecast checking rules) reach the connection there.
  friend class detail::AppAccess;

  Records* _records;
};

}  // namespace corvanta
