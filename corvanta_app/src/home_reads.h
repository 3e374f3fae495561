#pragma once
// What the Home page's cards and the navigation's view counts read, as
// values that travel between the reader's thread and the GUI thread: the
// question (the summaries and the views, copied from the GUI thread's
// model) and the answer (figures, groups, a view's first lines already
// written as texts, counts). The read functions run on the reader's
// thread, over the reads of its Records; nothing here touches a widget.
//
// A card or a count that cannot be computed carries its failure's text;
// the others are still computed. A read replaced by a newer one passes its
// interruption on, so that it stops at once.
//
// Threading: plain values, and functions for the reader's thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvanta_core/model.h"
#include "corvanta_core/records/record_reads.h"
#include "corvanta_core/records/records.h"
#include "corvanta_core/records/summary_result.h"

namespace corvanta::detail {

// A saved view together with its entity.
struct ViewOf {
  Entity entity;
  SavedView view;
};

struct HomeAsk {
  std::vector<Summary> summaries;
  // The views marked for Home, in the model's order.
  std::vector<ViewOf> views;
};

struct SummaryAnswer {
  std::optional<SummaryResult> result;
  // Why there is no result.
  std::string why;
};

// One of a view card's lines.
struct ViewLine {
  std::int64_t id = 0;
  std::string title;
  // The card fields' texts joined with " · ".
  std::string facts;
  // The record's state, when the entity has a status field and it is set.
  std::optional<std::string> status;
};

struct ViewAnswer {
  std::vector<ViewLine> lines;
  std::int64_t count = 0;
  // Set when the view cannot be listed.
  std::optional<std::string> why;
};

struct HomeAnswer {
  // One per asked summary and view, in the ask's order.
  std::vector<SummaryAnswer> summaries;
  std::vector<ViewAnswer> views;
  std::optional<std::string> currency;
};

// The lines a view card lists at most.
inline constexpr std::int64_t kHomeViewLines = 6;

HomeAnswer readHome(RecordReads records, const HomeAsk& ask);

// The number of records of each view, in the order asked; 0 for a view
// whose filter cannot be counted.
std::vector<std::int64_t> readViewCounts(RecordReads records, const std::vector<ViewOf>& views);

}  // namespace corvanta::detail
