/*
 * Builds the list screens' shop by appending its own fields, flow, columns and currency to the
 * base shop's operations. The result is only a list of calls; nothing is applied until a caller
 * builds an app from it.
 */
#include "support/list_fixture.h"

namespace corvanta::testing {

std::vector<OpCall> listShopOps() {
  using base::Json;
  auto field = [](const char* entity, const char* name, const char* type) {
    return OpCall{"set_field", Json{{"entity", entity}, {"name", name}, {"type", type}}};
  };
  std::vector<OpCall> ops = shopOps();
  // Order counts here: customer.name is added before it is tuned as the title, and set_list
  // follows the fields it names.
  const std::vector<OpCall> more = {
      field("customer", "name", "text"),
      {"tune", Json{{"name", "customer"}, {"prop", "title"}, {"value", "name"}}},
      field("customer", "city", "text"),
      {"set_field", Json{{"entity", "invoice"}, {"name", "customer"}}},
      field("invoice", "amount", "money"),
      field("invoice", "due", "date"),
      {"set_states",
       Json{{"entity", "invoice"}, {"states", "draft, sent, paid"}, {"final", "paid, void"}}},
      {"set_list", Json{{"entity", "invoice"}, {"columns", "note, customer, amount, due, status"}}},
      {"set_field", Json{{"entity", "visit"}, {"name", "kind"}, {"options", "call, meeting"}}},
      {"tune", Json{{"name", "app"}, {"prop", "currency"}, {"value", "EUR"}}},
  };
  ops.insert(ops.end(), more.begin(), more.end());
  return ops;
}

}  // namespace corvanta::testing
