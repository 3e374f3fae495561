#include "list_reads.h"

#include "list_table.h"

namespace corvanta::detail {

ListBody readListBody(Records& records, const ListQuery& query) {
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
  if (!board && grouped == nullptr) {
    ListOptions window = options;
    window.limit = ListTableModel::kWindow;
    body.first = records.list(entity.name, window);
  }
  body.count = body.first && std::int64_t(body.first->size()) < ListTableModel::kWindow
                   ? std::int64_t(body.first->size())
                   : records.listCount(entity.name, options);
  body.board = board && body.count > 0;
  if (body.count == 0) return body;
  if (body.board) {
    body.status = status->name;
    body.groups = records.listGroups(entity.name, status->name, options);
    return body;
  }
  if (grouped != nullptr) {
    body.groupField = grouped->name;
    body.groups = records.listGroups(entity.name, grouped->name, options);
  }
  body.sorted = query.sort ? query.sort : records.listSort(entity, view);
  body.currency = records.model().currency;
  return body;
}

}  // namespace corvanta::detail
