#include "home_reads.h"

#include <exception>
#include <functional>

#include "base/sqlite.h"
#include "list_board.h"

namespace corvanta::detail {
namespace {

// Runs `read`; answers the failure's text, or none when it succeeded. An
// interruption (the read was replaced) is no failure of the card: it passes
// on and stops the whole read.
std::optional<std::string> failureOf(const std::function<void()>& read) {
  try {
    read();
    return std::nullopt;
  } catch (const base::SqliteError& error) {
    if (error.isInterrupt()) throw;
    return error.what();
  } catch (const std::exception& error) {
    return error.what();
  }
}

ViewAnswer readView(Records& records, const ViewOf& asked) {
  const Entity& entity = asked.entity;
  ViewAnswer answer;
  std::vector<RowData> rows;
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

HomeAnswer readHome(Records& records, const HomeAsk& ask) {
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

std::vector<std::int64_t> readViewCounts(Records& records, const std::vector<ViewOf>& views) {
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
