/*
 * Maps title keys to record ids in layers: a lookup tries its own keys, then those of the layer
 * under it, which it never changes. countRow() must see the file's rows in order before the first
 * refusal(), which uses those counts to turn away rows whose key is shared or whose record a later
 * row names. Each refusal is tallied, and note() makes one sentence of the tally.
 */
#include "data/title_matches.h"

#include <fmt/format.h>

#include <algorithm>

#include "corvanta_core/naming.h"

namespace corvanta::detail {
namespace {

constexpr std::size_t kNamedKeys = 5;

std::string counted(std::int64_t n, const std::string& word) {
  return fmt::format("{} {}", n, n == 1 ? word : plural(word));
}

}  // namespace

const TitleMatches::Keyed* TitleMatches::keyed(const std::string& key) const {
  if (auto found = _ids.find(key); found != _ids.end()) return &found->second;
  return _under ? _under->keyed(key) : nullptr;
}

// The first record's id stays. Three records with one key give records = 3 but raise _sharedKeys
// only once, at the second.
void TitleMatches::addRecord(const std::string& key, std::int64_t id) {
  auto [found, fresh] = _ids.emplace(key, Keyed{id, 1});
  if (fresh) return;
  if (++found->second.records == 2) ++_sharedKeys;
}

// A key already known in either layer keeps its record, so an added record never makes a key
// shared.
void TitleMatches::addNew(std::string key, std::int64_t id) {
  if (_under && _under->keyed(key)) return;
  _ids.emplace(std::move(key), Keyed{id, 1});
}

std::optional<std::int64_t> TitleMatches::find(const std::string& key) const {
  const Keyed* found = keyed(key);
  if (!found) return std::nullopt;
  return found->id;
}

void TitleMatches::countRow(const std::string& key, std::size_t row) {
  // Every row naming a shared key is refused for it, and refusal() counts
  // those rows: they need no entry here.
  const Keyed* matched = keyed(key);
  if (!matched || matched->records >= 2) return;
  Named& named = _rowsOf[matched->id];
  ++named.rows;
  named.last = row;
  _namedTwice = _namedTwice || named.rows > 1;
}

std::optional<std::string> TitleMatches::refusal(const std::string& key, std::size_t row,
                                                 std::string_view shown, std::string_view title,
                                                 const std::string& entity) {
  const Keyed* matched = keyed(key);
  if (!matched) return std::nullopt;
  const auto [id, records] = *matched;
  const auto named = _rowsOf.find(id);
  // When rows 3 and 7 name one record, row 3 is refused and row 7 passes. A record without an
  // entry, such as one the file itself added, has no later row to wait for.
  const bool laterRow = named != _rowsOf.end() && named->second.last != row;
  if (records < 2 && !laterRow) return std::nullopt;
  ++_refusedRows;
  // The note names five keys and tells whether there are more: the keys
  // after the sixth are only counted. A shared key's rows are counted here,
  // as each of them comes by.
  const auto known = std::find_if(_refused.begin(), _refused.end(),
                                  [&](const Refused& refused) { return refused.key == key; });
  if (known != _refused.end()) {
    if (records >= 2) ++known->rows;
  } else if (_refused.size() <= kNamedKeys) {
    // Rows of a record named twice are known whole from countRow(), the one that updates included:
    // rows 3 and 7 show as 2 rows while _refusedRows rises by 1.
    const std::int64_t rows = records >= 2 ? 1 : named->second.rows;
    _refused.push_back({key, std::string(shown), records, rows});
  }
  if (records >= 2) {
    return fmt::format("the {} {} is shared by {}", title, shown, counted(records, entity));
  }
  // Here `named` has an entry: with fewer than two records, only a later row leads this far.
  return fmt::format("the {} {} is in {} rows of the file; row {} updates the {}", title, shown,
                     named->second.rows, named->second.last, entity);
}

std::string TitleMatches::note(std::string_view header, const std::string& entity) const {
  if (_refused.empty()) return {};
  std::string keys;
  for (std::size_t i = 0; i < _refused.size() && i < kNamedKeys; ++i) {
    const Refused& r = _refused[i];
    keys += fmt::format("{}{} ({}, {})", i > 0 ? ", " : "", r.shown, counted(r.records, entity),
                        counted(r.rows, "row"));
  }
  if (_refused.size() > kNamedKeys) keys += ", …";
  return fmt::format(
      "{} left out, for their {} names several {} or one {} that a later row updates: {}",
      counted(_refusedRows, "row"), header, plural(entity), entity, keys);
}

void TitleMatches::reserve(std::size_t keys, std::size_t named) {
  _ids.reserve(keys);
  _rowsOf.reserve(named);
}

}  // namespace corvanta::detail
