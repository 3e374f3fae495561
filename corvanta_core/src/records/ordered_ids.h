#pragma once
// The ordered record ids of the lists read lately, so that a window deep in
// a list costs what a window at its top costs: a list's order is read once
// per filter, search, sort and state of the data (ids only, 8 bytes a
// record), and each window then reads just its own records by id, instead
// of SQLite passing over every record before it on each window.
//
// Threading: use from the thread of the connection it reads through, like
// the Records that owns it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/sqlite.h"
#include "records/list_plan.h"

namespace corvanta::detail {

// What tells one list's records and data from another's, its order left
// out: model generation, schema, the data's version (this connection's
// writes and others' commits), entity, conditions and their values.
std::string listDataKey(base::Database& db, const ListPlan& plan, const ListFilter& filter,
                        std::uint64_t generation);

// The answers of an aggregate over the lists read lately, by the list's
// key (listDataKey and what the aggregate adds): a list sorted another
// way, or shown again unchanged, has the answer it had. At most `kKept`.
//
// Threading: as OrderedIds.
template <typename Answer, std::size_t kKept>
class KeptAnswers {
 public:
  static constexpr std::size_t kCapacity = kKept;
  // The answer kept under the key; null when none.
  const Answer* find(const std::string& key) const {
    for (const auto& [kept, answer] : _kept) {
      if (kept == key) return &answer;
    }
    return nullptr;
  }
  void keep(std::string key, Answer answer) {
    _kept.emplace_back(std::move(key), std::move(answer));
    if (_kept.size() > kKept) _kept.pop_front();
  }
  void clear() { _kept.clear(); }

 private:
  // Newest last.
  std::deque<std::pair<std::string, Answer>> _kept;
};

// The money totals of fields.
class KeptTotals final : public KeptAnswers<std::vector<double>, 8> {};
// The numbers of records, enough for the groups of a grouped list.
class KeptCounts final : public KeptAnswers<std::int64_t, 64> {};

class OrderedIds {
 public:
  using Ids = std::vector<std::int64_t>;
  // Lists kept at most, and ids kept at most over all of them.
  static constexpr std::size_t kKeptLists = 8;
  static constexpr std::size_t kKeptIds = 2'000'000;

  // The ids of the list that the plan and filter make, in the list's order;
  // read now unless kept for the same list, model generation and data. The
  // answer stays valid while the caller holds it.
  std::shared_ptr<const Ids> of(base::Database& db, const ListPlan& plan, const ListFilter& filter,
                                std::uint64_t generation);
  // The ids of that list when they are kept for the same list, model
  // generation and data; else null, and nothing is read.
  std::shared_ptr<const Ids> kept(base::Database& db, const ListPlan& plan,
                                  const ListFilter& filter, std::uint64_t generation);
  // Forgets every list kept.
  void clear() { _kept.clear(); }

 private:
  // The kept ids of the key, made the newest; null when none.
  std::shared_ptr<const Ids> find(const std::string& key);

  struct Kept {
    std::string key;
    std::shared_ptr<const Ids> ids;
  };
  // Newest last.
  std::deque<Kept> _kept;
};

}  // namespace corvanta::detail
