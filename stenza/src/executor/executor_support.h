#pragma once
// Small pieces the built-in executors share: failure results, the integer
// reading of config values, and executors with a fixed type and rule set.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/json.h"
#include "stenza/executor_context.h"
#include "stenza/node_executor.h"

namespace stenza::detail {

inline FailedResult failure(std::string message, FailureKind kind,
                            std::optional<std::string> code = std::nullopt) {
  return FailedResult{std::move(message), kind, std::move(code)};
}

inline CompletedResult completed(base::Json output, std::string handle = "default") {
  return CompletedResult{std::move(output), std::move(handle)};
}

// An integer as config values give one: an integer unchanged, a real number
// truncated toward zero, anything else through its text form read as a
// decimal integer. nullopt when that does not read.
std::optional<std::int64_t> integerOf(const base::Json& value);

// A value's type as failure messages name it.
std::string typeName(const base::Json& value);

// The text of a value that must be a non-empty text, or nullptr.
const std::string* nonEmptyText(const base::Json* value);

// Shape shared by executors that hand out the built-in rule set of their type.
template <typename Rules>
class RuledExecutor : public ValidatingNodeExecutor {
 public:
  std::string nodeType() const override { return Rules().nodeType(); }
  NodeTypeRulesPtr rules() const override {
    static const NodeTypeRulesPtr shared = std::make_shared<const Rules>();
    return shared;
  }
};

}  // namespace stenza::detail

namespace stenza::detail {

// A resolver for one element of a list: the node's run data and alias index,
// the local roots "item" and "index", no secret inputs, the empty scope.
TemplateResolver elementResolver(const ExecutorContext& context, const base::Json& item,
                                 std::size_t index);

// Orders two texts by their UTF-16 code units: <0, 0 or >0.
int compareUtf16(std::string_view a, std::string_view b);

// The "items" config resolved to a list, or the failure
// "<TYPE> "items" must resolve to a list (got <type>)".
std::variant<base::Json, FailedResult> itemsList(const ExecutorContext& context,
                                                 std::string_view nodeType);

}  // namespace stenza::detail
