/*
 * Keeps the record ids of recently read lists in memory, in list order, so that asking again for
 * an unchanged list does not sort it again. Both lookups build a key from the state of the data,
 * the filter and the order; of reads the ids when the key is not found, kept returns null. Entries
 * are not marked stale: changed data gives another key, and the old entry stays unfound until it
 * is pushed out at the front.
 */
#include "records/ordered_ids.h"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "corvanta_core/sql_names.h"

namespace corvanta::detail {
namespace {

// The bound values as text that tells every value and type apart.
std::string bindsText(const std::vector<base::SqlValue>& binds) {
  std::string text;
  for (const base::SqlValue& value : binds) {
    // The variant's index separates the integer 1 from the text "1". Text also carries its length,
    // so "ab" adds 2:ab and a separator inside a text cannot pass for the end of the value.
    text += std::to_string(value.index()) + ":";
    if (const auto* number = std::get_if<std::int64_t>(&value)) text += std::to_string(*number);
    if (const auto* real = std::get_if<double>(&value)) text += fmt::format("{}", *real);
    if (const auto* string = std::get_if<std::string>(&value))
      text += std::to_string(string->size()) + ":" + *string;
    if (const auto* blob = std::get_if<base::Blob>(&value))
      text += std::string(blob->begin(), blob->end());
    text += '\x1f';
  }
  return text;
}

// The statement of the list's ids in order: over the table (joined to its
// links only when the order or a condition reads their titles) when it
// can, else over the list's own select, which holds the formulas' results.
std::string idsSql(const ListPlan& plan, const ListFilter& filter) {
  // An order that begins with a link's alias, such as r0., fails the "t." test below, so it is
  // recognised here.
  const bool titles = readsLinks(plan, filter.order);
  const bool overTable = !filter.readsFormula && (filter.order.starts_with("t.") || titles ||
                                                  conditionsReadLinks(plan, filter));
  const AggregateSource source = aggregateSource(plan, filter, !overTable, titles);
  // The order has to be spelled for the chosen source, as t and the link aliases do not exist
  // outside the select.
  return "SELECT " + source.from + ".\"id\" FROM " + source.sql + " ORDER BY " +
         (overTable ? filter.order : filter.orderInSelect);
}

}  // namespace

// Both counters cover the whole database, so a write to any table gives every list a new key.
std::string listDataKey(base::Database& db, const ListPlan& plan, const ListFilter& filter,
                        std::uint64_t generation) {
  // data_version moves with other connections' commits, total_changes with
  // this one's own writes.
  return fmt::format("{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}", generation, plan.schemaVersion,
                     db.scalarInt("PRAGMA data_version"), db.totalChanges(), plan.entity->name,
                     filter.where, bindsText(filter.binds));
}

std::shared_ptr<const OrderedIds::Ids> OrderedIds::find(const std::string& key) {
  auto found =
      std::find_if(_kept.begin(), _kept.end(), [&](const Kept& k) { return k.key == key; });
  if (found == _kept.end()) return nullptr;
  // Moved out before the erase destroys the element, then put back as the newest, which makes
  // eviction drop the list unused for longest.
  Kept kept = std::move(*found);
  _kept.erase(found);
  _kept.push_back(std::move(kept));
  return _kept.back().ids;
}

std::shared_ptr<const OrderedIds::Ids> OrderedIds::kept(base::Database& db, const ListPlan& plan,
                                                        const ListFilter& filter,
                                                        std::uint64_t generation) {
  return find(listDataKey(db, plan, filter, generation) + "\x1f" + filter.order);
}

std::shared_ptr<const OrderedIds::Ids> OrderedIds::of(base::Database& db, const ListPlan& plan,
                                                      const ListFilter& filter,
                                                      std::uint64_t generation) {
  // The key is taken before the read. If another connection commits in between, the newer ids sit
  // under the older key, and the next call reads again.
  std::string key = listDataKey(db, plan, filter, generation) + "\x1f" + filter.order;
  if (std::shared_ptr<const Ids> found = find(key)) return found;
  base::Statement read = db.prepare(idsSql(plan, filter));
  read.bindAll(filter.binds);
  auto ids = std::make_shared<Ids>();
  while (read.step()) ids->push_back(read.getInt(0));
  ids->shrink_to_fit();
  _kept.push_back({std::move(key), ids});
  std::size_t total = 0;
  for (const Kept& kept : _kept) total += kept.ids->size();
  // The newest list stays even when it alone exceeds kKeptIds. After lists of 1,500,000 and
  // 600,000 ids, the first is dropped; callers still holding it keep it alive.
  while (_kept.size() > 1 && (_kept.size() > kKeptLists || total > kKeptIds)) {
    total -= _kept.front().ids->size();
    _kept.pop_front();
  }
  return ids;
}

}  // namespace corvanta::detail
