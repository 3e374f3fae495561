/*
 * Sorts a node's resolved list by a key template evaluated for each element. Execution checks the
 * config, computes all keys with their positions, sorts those pairs and then moves the elements
 * out in sorted order. Keys that cannot be compared make the comparison throw, which the executor
 * turns into an invalid-input failure.
 */
#include <algorithm>

#include "executor/executor_support.h"
#include "stenza/builtin_executors.h"
#include "stenza/builtin_node_rules.h"
#include "stenza/errors.h"
#include "stenza/value_text.h"

namespace stenza {
namespace {

// Nulls first, then numbers by value and texts by UTF-16 code units; any
// other pair cannot be ordered.
int compareKeys(const base::Json& a, const base::Json& b) {
  // Two nulls tie. Descending order reverses the null rule too, so nulls then come last.
  if (a.is_null() || b.is_null()) return a.is_null() == b.is_null() ? 0 : (a.is_null() ? -1 : 1);
  if (a.is_number() && b.is_number()) {
    double x = a.get<double>();
    double y = b.get<double>();
    // Integers are compared as 64-bit values because a double cannot tell neighbours above 2^53
    // apart: 9007199254740993 would round to 9007199254740992 and tie with it.
    if (a.is_number_integer() && b.is_number_integer()) {
      auto i = a.get<std::int64_t>();
      auto j = b.get<std::int64_t>();
      return i < j ? -1 : (i > j ? 1 : 0);
    }
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (a.is_string() && b.is_string()) {
    return detail::compareUtf16(a.get_ref<const std::string&>(), b.get_ref<const std::string&>());
  }
  throw FormatError("cannot compare " + detail::typeName(a) + " vs " + detail::typeName(b) +
                    " (values: " + valueText(a) + ", " + valueText(b) + ")");
}

// A computed key with its element's place in the input list, so the elements themselves stay put
// until the order is known.
struct Keyed {
  base::Json key;
  std::size_t position;
};

class SortExecutor final : public detail::RuledExecutor<SortRules> {
 public:
  NodeExecutorResult execute(const ExecutorContext& context) override {
    auto items = detail::itemsList(context, nodeType());
    if (auto* failed = std::get_if<FailedResult>(&items)) return *failed;
    auto& list = std::get<base::Json>(items);
    const auto* key = detail::nonEmptyText(context.rawConfig("key"));
    if (key == nullptr) {
      return detail::failure("SORT requires a non-empty \"key\" string",
                             FailureKind::invalidConfig);
    }
    std::string direction = context.configText("direction").value_or("asc");
    if (direction != "asc" && direction != "desc") {
      return detail::failure(
          "SORT \"direction\" must be \"asc\" or \"desc\" (got \"" + direction + "\")",
          FailureKind::invalidConfig);
    }
    std::vector<Keyed> keyed;
    keyed.reserve(list.size());
    // Keys are computed up front, so the template runs once per element and not on every
    // comparison. This sits outside the try, so an error thrown while resolving leaves execute and
    // is not reported as a comparison failure.
    for (std::size_t i = 0; i < list.size(); ++i) {
      keyed.push_back(Keyed{detail::elementResolver(context, list[i], i).resolveString(*key), i});
    }
    bool descending = direction == "desc";
    try {
      std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        int order = compareKeys(a.key, b.key);
        // Descending flips the comparison instead of reversing the result, so equal keys keep
        // their input order both ways: keys 1, 2, 2 at positions 0, 1, 2 come out as positions 1,
        // 2, 0.
        return descending ? order > 0 : order < 0;
      });
    } catch (const FormatError& error) {
      return detail::failure(std::string("SORT key comparison failed: ") + error.what(),
                             FailureKind::invalidInput);
    }
    base::Json results = base::Json::array();
    for (const auto& entry : keyed) results.push_back(std::move(list[entry.position]));
    return detail::completed(base::Json{{"results", std::move(results)}});
  }
};

}  // namespace

NodeExecutorPtr makeSortExecutor() { return std::make_shared<SortExecutor>(); }

}  // namespace stenza
