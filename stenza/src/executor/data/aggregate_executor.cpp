/*
 * Reduces a list of items to one value by one of seven operations. The executor checks the config,
 * builds a vector holding either the items themselves or a template resolved against each of them,
 * and hands it to reduce(), which picks the operation. Errors travel back as a FailedResult inside
 * a variant, which execute() returns unchanged; a plain value is wrapped under "value".
 */
#include <algorithm>
#include <array>

#include "executor/executor_support.h"
#include "stenza/builtin_executors.h"
#include "stenza/builtin_node_rules.h"
#include "stenza/value_text.h"

namespace stenza {
namespace {

constexpr std::array<std::string_view, 7> kAggregateOps = {"sum",    "min",   "max", "count",
                                                           "concat", "first", "last"};

// Numbers by value, texts by UTF-16 code units; nullopt for any other pair.
std::optional<int> compareValues(const base::Json& a, const base::Json& b) {
  // Integers are compared as integers because a double cannot tell 9007199254740993 from
  // 9007199254740992.
  if (a.is_number_integer() && b.is_number_integer()) {
    auto x = a.get<std::int64_t>();
    auto y = b.get<std::int64_t>();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (a.is_number() && b.is_number()) {
    double x = a.get<double>();
    double y = b.get<double>();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (a.is_string() && b.is_string()) {
    return detail::compareUtf16(a.get_ref<const std::string&>(), b.get_ref<const std::string&>());
  }
  return std::nullopt;
}

// An empty list gives the integer 0. One real value makes the whole result real, even if the total
// comes out whole.
std::variant<base::Json, FailedResult> sum(const std::vector<base::Json>& values) {
  std::int64_t integer = 0;
  double real = 0;
  bool isReal = false;
  for (const auto& value : values) {
    if (!value.is_number()) {
      return detail::failure("AGGREGATE sum: non-numeric value encountered (" + valueText(value) +
                                 " of type " + detail::typeName(value) + ").",
                             FailureKind::invalidInput);
    }
    if (!isReal && value.is_number_integer() &&
        !__builtin_add_overflow(integer, value.get<std::int64_t>(), &integer)) {
      continue;
    }
    // The integer total is carried over once, at the switch: for 1, 2, 0.5 the total 3 becomes 3.0
    // and the result is 3.5. Later integers are added as doubles.
    if (!isReal) real = static_cast<double>(integer);
    isReal = true;
    real += value.get<double>();
  }
  if (isReal) return base::Json(real);
  return base::Json(integer);
}

std::variant<base::Json, FailedResult> extreme(const std::string& op,
                                               const std::vector<base::Json>& values) {
  if (values.empty()) {
    return detail::failure("AGGREGATE " + op + ": undefined on empty input.", FailureKind::noMatch);
  }
  // This points into values, which stays unchanged through the loop, and is copied only on return.
  // A single value is returned uncompared, whatever its type.
  const base::Json* held = &values[0];
  for (std::size_t i = 1; i < values.size(); ++i) {
    auto order = compareValues(values[i], *held);
    if (!order) {
      return detail::failure("AGGREGATE: cannot compare " + detail::typeName(*held) + " vs " +
                                 detail::typeName(values[i]) + ".",
                             FailureKind::invalidInput);
    }
    // The strict comparison keeps the earlier of equal values: min of 3, 1, 1.0 returns the
    // integer 1.
    if (op == "min" ? *order < 0 : *order > 0) held = &values[i];
  }
  return *held;
}

// The op must already be one of kAggregateOps, since a name not tested here ends up as "last". The
// vector is not const because first and last move their element out.
std::variant<base::Json, FailedResult> reduce(const std::string& op,
                                              std::vector<base::Json>& values) {
  if (op == "count") return base::Json(values.size());
  if (op == "sum") return sum(values);
  if (op == "min" || op == "max") return extreme(op, values);
  if (op == "concat") {
    std::string out;
    for (const auto& value : values) {
      // Nulls are skipped here, while count includes them.
      if (!value.is_null()) out += valueText(value);
    }
    return base::Json(std::move(out));
  }
  // Unlike min and max, first and last answer null for an empty list instead of failing.
  if (values.empty()) return base::Json();
  return op == "first" ? std::move(values.front()) : std::move(values.back());
}

class AggregateExecutor final : public detail::RuledExecutor<AggregateRules> {
 public:
  NodeExecutorResult execute(const ExecutorContext& context) override {
    auto items = detail::itemsList(context, nodeType());
    if (auto* failed = std::get_if<FailedResult>(&items)) return *failed;
    auto& list = std::get<base::Json>(items);
    auto op = context.configText("op");
    if (!op || std::find(kAggregateOps.begin(), kAggregateOps.end(), *op) == kAggregateOps.end()) {
      return detail::failure(
          "AGGREGATE \"op\" must be one of: sum, min, max, count, concat, first, last (got \"" +
              (op ? *op : std::string("null")) + "\")",
          FailureKind::invalidConfig);
    }
    const auto* field = context.rawConfig("field");
    // An explicit null is treated like an absent field.
    if (field != nullptr && field->is_null()) field = nullptr;
    if (field != nullptr && !field->is_string()) {
      return detail::failure("AGGREGATE \"field\" must be a template string if present",
                             FailureKind::invalidConfig);
    }
    std::vector<base::Json> values;
    values.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (field == nullptr) {
        // The list is not read again after this loop, so its items can be moved out.
        values.push_back(std::move(list[i]));
      } else {
        values.push_back(detail::elementResolver(context, list[i], i).resolveAny(*field));
      }
    }
    auto result = reduce(*op, values);
    if (auto* failed = std::get_if<FailedResult>(&result)) return *failed;
    return detail::completed(base::Json{{"value", std::move(std::get<base::Json>(result))}});
  }
};

}  // namespace

NodeExecutorPtr makeAggregateExecutor() { return std::make_shared<AggregateExecutor>(); }

}  // namespace stenza
