/*
 * Works out what the Home page shows: summaries become results, and saved views become a count
 * with their first lines already turned into texts. readHome goes through the ask in order and
 * hands the views to readView one by one; readViewCounts is the shorter way when bare counts are
 * enough. failureOf is the wall between items: a failure it reports stays with its own card, and
 * the loop goes on.
 */
#include "home_reads.h"

#include "list_board.h"
#include "read_slot.h"

namespace corvanta::detail {
namespace {

ViewAnswer readView(RecordReads records, const ViewOf& asked) {
  const Entity& entity = asked.entity;
  ViewAnswer answer;
  std::vector<RowData> rows;
  // The list and the count stand or fall together: if the count fails, the rows already read are
  // left unused. With 40 matching records the rows stop at 6 while the count says 40.
  answer.why = failureOf([&] {
    ListOptions options;
    options.view = asked.view;
    options.limit = kHomeViewLines;
    rows = records.list(entity.name, options);
    answer.count = records.count(entity, &asked.view);
  });
  if (answer.why) return answer;
  const std::vector<const Field*> fields = cardFields(records, entity, &asked.view);
  const Field* status = records.statusField(entity);
  for (const RowData& row : rows) {
    ViewLine line;
    line.id = row.id;
    line.title = records.titleOf(entity, row.values);
    line.facts = cardLine(fields, row, records.zone());
    if (status != nullptr && row[status->name].is_string()) {
      line.status = row[status->name].get<std::string>();
    }
    answer.lines.push_back(std::move(line));
  }
  return answer;
}

}  // namespace

HomeAnswer readHome(RecordReads records, const HomeAsk& ask) {
  HomeAnswer answer;
  answer.currency = records.model().currency;
  for (const Summary& summary : ask.summaries) {
    SummaryAnswer& card = answer.summaries.emplace_back();
    if (auto why = failureOf([&] { card.result = records.summarize(summary); })) {
      card.result.reset();
      card.why = std::move(*why);
    }
  }
  for (const ViewOf& view : ask.views) answer.views.push_back(readView(records, view));
  return answer;
}

std::vector<std::int64_t> readViewCounts(RecordReads records, const std::vector<ViewOf>& views) {
  std::vector<std::int64_t> counts;
  for (const ViewOf& asked : views) {
    std::int64_t count = 0;
    // A view whose filter cannot be counted shows 0; the others go on.
    if (failureOf([&] { count = records.count(asked.entity, &asked.view); })) count = 0;
    counts.push_back(count);
  }
  return counts;
}

}  // namespace corvanta::detail
