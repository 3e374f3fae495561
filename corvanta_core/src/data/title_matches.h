#pragma once
// The records an import into an existing entity matches by title, and the
// matches it must not apply: a title that several records share, whose rows
// would pick one of those records at random; and, of several rows that name
// one record, all but the last, which would write the record again and
// again (only the last row's values stay) while counting each as an update.
//
// Threading: use from one thread (the engine's).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvanta::detail {

class TitleMatches {
 public:
  TitleMatches() = default;
  // Matches over the stored keys of `*under` (which must outlive this)
  // without copying them: the records added and the rows counted are kept
  // here, and `*under` is only read.
  explicit TitleMatches(const TitleMatches* under) : _under(under) {}

  // Room made at once for the keys of `records` stored records and for
  // `named` records that counted rows name, so that a pass over a large
  // table never grows the tables as it goes.
  void reserve(std::size_t records, std::size_t named) {
    _ids.reserve(records);
    _rowsOf.reserve(named);
  }
  // A record stored with the key; of several, the first keeps the key and
  // the key is shared.
  void addRecord(const std::string& key, std::int64_t id);
  // A record this import added; a key already taken keeps its record.
  void addNew(std::string key, std::int64_t id);
  std::optional<std::int64_t> find(const std::string& key) const;
  // Whether some row could be refused: a shared key, or a record that
  // several counted rows name.
  bool ambiguous() const { return sharedKeys() > 0 || _namedTwice; }
  // The row (its number in the file) names the key; every row is counted
  // before any is applied. Rows naming a shared key are counted as they
  // are refused instead.
  void countRow(const std::string& key, std::size_t row);
  // Why the row whose key matches is not applied ("the name K1 is shared by
  // 3 orders"), or nothing when it is the one row to update its record.
  // `shown` is the key as the file writes it, `title` the title field's
  // name, `entity` the target's name. A refused key is kept for note().
  std::optional<std::string> refusal(const std::string& key, std::size_t row,
                                     std::string_view shown, std::string_view title,
                                     const std::string& entity);
  // The note on the refused rows, naming the first five keys with how many
  // records and rows share each; "" when no row was refused.
  std::string note(std::string_view header, const std::string& entity) const;
  // Lets up to `count` of the entries go, so that a large table can be
  // freed in steps; answers whether any remain. find() answers nothing for
  // a key let go.
  bool releaseSome(std::size_t count);

 private:
  struct Refused {
    std::string key;
    std::string shown;
    std::int64_t records = 0;
    std::int64_t rows = 0;
  };

  // Per key: the record it matches, and how many stored records have it.
  struct Keyed {
    std::int64_t id = 0;
    std::int64_t records = 1;
  };
  // The key's entry, here or under; null when no record has it.
  const Keyed* keyed(const std::string& key) const;
  std::size_t sharedKeys() const { return _sharedKeys + (_under ? _under->sharedKeys() : 0); }

  const TitleMatches* _under = nullptr;
  std::unordered_map<std::string, Keyed> _ids;
  // The keys that two or more records share.
  std::size_t _sharedKeys = 0;
  struct Named {
    std::int64_t rows = 0;
    std::size_t last = 0;
  };
  // The rows of the file that name each record matched by a key of its
  // own, and the last one.
  std::unordered_map<std::int64_t, Named> _rowsOf;
  bool _namedTwice = false;
  // The first refused keys, as many as the note tells of.
  std::vector<Refused> _refused;
  std::int64_t _refusedRows = 0;
};

}  // namespace corvanta::detail
