/*
 * Extends the record shop's operations with three invoice fields, appended last so that they are
 * applied after everything the record shop sets up for the invoice.
 */
#include "support/fill_fixture.h"

namespace corvanta::testing {

std::vector<OpCall> fillShopOps() {
  using base::Json;
  std::vector<OpCall> ops = recordShopOps();
  const std::vector<OpCall> more = {
      {"set_field", Json{{"entity", "invoice"}, {"name", "vendor"}, {"type", "text"}}},
      {"set_field", Json{{"entity", "invoice"}, {"name", "picture"}, {"type", "image"}}},
      {"set_field", Json{{"entity", "invoice"}, {"name", "scan"}, {"type", "file"}}},
  };
  ops.insert(ops.end(), more.begin(), more.end());
  return ops;
}

}  // namespace corvanta::testing
