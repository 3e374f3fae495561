#include "corvanta_core/formula/syntax.h"

namespace corvanta::formula {

using base::Json;

Json num(std::int64_t value) { return Json{{"k", "num"}, {"v", value}}; }
Json num(double value) { return Json{{"k", "num"}, {"v", value}}; }
Json str(std::string value) { return Json{{"k", "str"}, {"v", std::move(value)}}; }
Json boolean(bool value) { return Json{{"k", "bool"}, {"v", value}}; }
Json name(std::string written) { return Json{{"k", "name"}, {"v", std::move(written)}}; }
Json path(std::vector<std::string> segments) { return Json{{"k", "path"}, {"s", std::move(segments)}}; }
Json fn(std::string name, Json args) {
  return Json{{"k", "fn"}, {"f", std::move(name)}, {"a", std::move(args)}};
}
Json op(std::string op, Json operands) {
  return Json{{"k", "op"}, {"o", std::move(op)}, {"a", std::move(operands)}};
}

}  // namespace corvanta::formula
