#include "list_reads.h"

#include "list_table.h"

#include <algorithm>

#include "base/text_walk.h"

namespace corvanta::detail {

namespace {

// The windows that hold the records shown (their places in the list, as
// the table last showed them), within the list's count.
void readShown(RecordReads records, const std::string& entity, const ListOptions& options,
               std::pair<std::int64_t, std::int64_t> shown, ListBody& body) {
  constexpr std::int64_t kWindow = ListTableModel::kWindow;
  if (body.count == 0) return;
  const std::int64_t last = std::min(shown.second, body.count - 1);
  const std::int64_t from = std::min(shown.first, last) / kWindow * kWindow;
  ListOptions windows = options;
  windows.offset = from;
  windows.limit = (last / kWindow + 1) * kWindow - from;
  body.firstAt = from;
  body.first = records.list(entity, windows);
}

}  // namespace

ListBody readListBody(RecordReads records, const ListQuery& query) {
  ListBody body;
  const Entity* found = records.model().entity(query.entity);
  if (found == nullptr) return body;
  const Entity& entity = body.entity.emplace(*found);
  const SavedView* view = query.view ? entity.view(*query.view) : nullptr;
  ListOptions& options = body.options;
  options.search = query.search;
  options.sort = query.sort;
  if (view != nullptr) options.view = *view;
  const Field* status = records.statusField(entity);
  const Field* grouped = records.groupField(entity, view);
  const bool board =
      status != nullptr && query.board.value_or(view != nullptr && view->kind == ViewKind::Board);
  // Only the count and the lines on screen are read: a list of any length
  // costs what it shows. A plain table's first window is read first: when
  // it is the whole list (as a narrow search leaves it) it is the count.
  // A table scrolled past its first window (the data changed there) reads
  // the lines it shows instead, which near its end cost what the first
  // window costs. A board's or a grouped table's count is that of its
  // groups, every record being in one.
  const Field* groupedBy = board ? status : grouped;
  if (groupedBy != nullptr) {
    std::vector<GroupCount> groups = records.lists().groups(entity.name, groupedBy->name, options);
    for (const GroupCount& group : groups) body.count += group.count;
    if (body.count > 0) body.groups = std::move(groups);
  } else if (query.shown && query.shown->first >= ListTableModel::kWindow) {
    body.count = records.lists().count(entity.name, options);
    readShown(records, entity.name, options, *query.shown, body);
  } else {
    ListOptions window = options;
    window.limit = ListTableModel::kWindow;
    body.first = records.list(entity.name, window);
    body.count = std::int64_t(body.first->size());
    // A search's count is read after its first records show: one or two
    // letters have no index to count by and pass over every record.
    if (body.count == ListTableModel::kWindow) {
      if (base::trimUnicodeSpace(query.search).empty())
        body.count = records.lists().count(entity.name, options);
      else
        body.counted = false;
    }
  }
  body.board = board && body.count > 0;
  if (body.count == 0) return body;
  if (body.board) {
    body.status = status->name;
    return body;
  }
  if (grouped != nullptr) body.groupField = grouped->name;
  body.sorted = query.sort ? query.sort : records.listSort(entity, view);
  body.currency = records.model().currency;
  return body;
}

}  // namespace corvanta::detail
