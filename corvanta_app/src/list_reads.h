#pragma once
// What the list page reads, as values that travel between the reader's
// thread and the GUI thread: the question (ListQuery: the entity, the view,
// the search, the sort, the board choice and the room for columns) and the
// answer (ListBody: the entity as the reader's model has it, the count, the
// first window, the groups and the sort shown). readListBody runs on the
// reader's thread, over the reads of its Records; nothing here touches a
// widget.
//
// Threading: plain values, and one function for the reader's thread.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvanta_core/model.h"
#include "corvanta_core/records/record_reads.h"
#include "corvanta_core/records/records.h"

namespace corvanta::detail {

struct ListQuery {
  std::string entity;
  std::optional<std::string> view;
  std::string search;
  // The sort chosen by clicking headings, if any.
  std::optional<Sort> sort;
  // The table/board switch, when the person chose.
  std::optional<bool> board;
  // The records an ungrouped table shows now (the first's and the last's
  // places in the list), so that a table scrolled deep reads those lines
  // with the body rather than its first window; none at the top.
  std::optional<std::pair<std::int64_t, std::int64_t>> shown;
};

struct ListBody {
  // None when the model holds no such entity.
  std::optional<Entity> entity;
  // The list's options: search, sort and the view (when the entity has it).
  ListOptions options;
  std::int64_t count = 0;
  // Whether `count` is the list's: a search's first window, when full, is
  // read without its count (which may pass over every record), and the
  // count stands for the window's records until it is read on its own.
  bool counted = true;
  // Whether the board shows: the entity has a status field, the board is
  // chosen (or the view is a board) and there are records.
  bool board = false;
  // The status field's name when the board shows.
  std::string status;
  // The records of an ungrouped table from `firstAt` on: its first window,
  // or the windows of the lines the query says are shown.
  std::optional<std::vector<RowData>> first;
  std::int64_t firstAt = 0;
  // The table's groups, or the board's records per state.
  std::vector<GroupCount> groups;
  std::optional<std::string> groupField;
  // The sort shown in the headings: the chosen one, else the list's own.
  std::optional<Sort> sorted;
  std::optional<std::string> currency;
};

// Reads the body of the list page for the query. Failures pass on as the
// Records calls throw them.
ListBody readListBody(RecordReads records, const ListQuery& query);

}  // namespace corvanta::detail
