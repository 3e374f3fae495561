#pragma once
// ListAggregates: what a list shown a window at a time reads besides its
// windows, so that no screen reads every record: the number of its records,
// its money totals, its groups, and its order read ahead. Each is one
// aggregate over the same records as Records::list with the same options
// (limit and offset aside), and each is kept for the same list, model and
// state of the data, so that a list sorted another way, or shown again
// unchanged, is not read again.
//
// It belongs to one Records (Records::lists()), whose model, list plans and
// connection it reads through, and whose windows deep in a list are read by
// id from the order kept here.
//
// Failures: as Records' (RecordError for a name that is no entity or field,
// FormulaError, base::SqliteError); nothing is retried.
//
// Threading: as its Records.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvanta_core/records/row_data.h"
#include "corvanta_core/records/summary_result.h"

namespace corvanta {

class Records;

namespace detail {
struct ListPlan;
struct ListFilter;
class KeptTotals;
class KeptCounts;
class OrderedIds;
}  // namespace detail

class ListAggregates {
 public:
  using Ids = std::vector<std::int64_t>;

  // `records` must outlive this object.
  explicit ListAggregates(Records& records);
  ~ListAggregates();
  ListAggregates(const ListAggregates&) = delete;
  ListAggregates& operator=(const ListAggregates&) = delete;

  // The number of records of the list.
  std::int64_t count(std::string_view entity, const ListOptions& options = {});
  // Per field, the sum of the values that are numbers (anything else counts
  // 0), as a grouped list's totals line adds them up.
  std::vector<double> totals(std::string_view entity, const ListOptions& options,
                             const std::vector<std::string>& fields);
  // The groups by the field in the order, with the labels and keys, that
  // Records::groupRows gives for the whole list, each with its row count.
  std::vector<GroupCount> groups(std::string_view entity, const std::string& field,
                                 const ListOptions& options = {});
  // Reads ahead, and keeps, what a list shown a window at a time needs
  // for a window anywhere in it: the list's order (its record ids, read
  // once per filter, search, sort and state of the data), so that a later
  // window deep in it costs what the first one costs; then the totals of
  // `fields` (none: no totals), as totals keeps them. Nothing already
  // kept is read again. Made for a background read (RecordReader): it may
  // stop anywhere, and what it finished stays kept.
  void readAhead(std::string_view entity, const ListOptions& options,
                 const std::vector<std::string>& fields);
  // The same for the list shown by the groups that groups gave for
  // `field`: the order of each group long enough to be read by id deep
  // in it (see RecordsOptions::windowReach), the first shown first, as
  // many as are kept; then the totals of the whole list.
  void readAheadGroups(std::string_view entity, const ListOptions& options,
                       const std::string& field, const std::vector<GroupCount>& groups,
                       const std::vector<std::string>& fields);

  // For Records' windows, over a list already started: its order, read now
  // unless kept; its order when kept, else null; its number of records.
  // An order answered stays valid while the caller holds it.
  std::shared_ptr<const Ids> order(const detail::ListPlan& plan, const detail::ListFilter& filter);
  std::shared_ptr<const Ids> keptOrder(const detail::ListPlan& plan,
                                       const detail::ListFilter& filter);
  std::int64_t count(const detail::ListPlan& plan, const detail::ListFilter& filter);
  // Forgets everything kept (for a new model).
  void clear();

 private:
  // Keeps each group's count as the count of the list with its condition.
  void keepGroupCounts(const Entity& owner, const std::string& field, const ListOptions& options,
                       const std::vector<GroupCount>& groups);

  Records& _records;
  // The orders, totals and numbers of records (of lists and groups) of the
  // lists read lately.
  std::unique_ptr<detail::OrderedIds> _orderedIds;
  std::unique_ptr<detail::KeptTotals> _keptTotals;
  std::unique_ptr<detail::KeptCounts> _keptCounts;
};

}  // namespace corvanta
