/*
 * Builds the record page's shop on top of the base shop's operations, and offers two helpers for
 * tests: one posts a message tied to an invoice, the other reads a file's bytes. The shop has an
 * invoice whose total is computed from its lines and guards a transition, and a "thing" entity
 * that covers a wide range of field types, links and a formula.
 */
#include "support/record_fixture.h"

namespace corvanta::testing {

std::vector<OpCall> recordShopOps() {
  using base::Json;
  auto field = [](const char* entity, const char* name, const char* type) {
    return OpCall{"set_field", Json{{"entity", entity}, {"name", name}, {"type", type}}};
  };
  // The target may be an entity ("customer"), a field written with a dot ("invoice_item.qty") or
  // "app"; the value is passed as text even for a number, as in "1".
  auto tune = [](const char* target, const char* prop, const char* value) {
    return OpCall{"tune", Json{{"name", target}, {"prop", prop}, {"value", value}}};
  };
  std::vector<OpCall> ops = shopOps();
  // Each formula comes after what it reads: qty and price, then amount, then total, then the guard
  // on total. Lines of 2 at 10 and 1 at 5 have amounts 20 and 5, so the total is 25 and the guard
  // "total > 0" holds for "send"; a total of 0 does not pass. The comparison in "big" is strict as
  // well: a weight of 10 is not big, 10.5 is.
  const std::vector<OpCall> more = {
      field("customer", "name", "text"),
      tune("customer", "title", "name"),
      {"set_field", Json{{"entity", "invoice"}, {"name", "customer"}}},
      {"set_ref", Json{{"from", "invoice"}, {"to", "customer"}, {"name", "bill_to"}}},
      {"set_field",
       Json{{"entity", "invoice"}, {"name", "reference"}, {"type", "text"}, {"required", true}}},
      {"set_states",
       Json{{"entity", "invoice"}, {"states", "draft, sent, paid"}, {"final", "paid, void"}}},
      field("invoice_item", "item", "text"),
      field("invoice_item", "qty", "integer"),
      tune("invoice_item.qty", "default", "1"),
      field("invoice_item", "price", "money"),
      field("invoice_item", "discount", "percent"),
      field("invoice_item", "delivered", "date"),
      tune("invoice_item.delivered", "default", "today()"),
      {"set_formula", Json{{"entity", "invoice_item"}, {"name", "amount = qty * price"}}},
      {"set_formula", Json{{"entity", "invoice"}, {"name", "total = sum(lines.amount)"}}},
      {"set_transition", Json{{"entity", "invoice"},
                              {"name", "send"},
                              {"from", "draft"},
                              {"to", "sent"},
                              {"guard", "total > 0"}}},
      {"set_entity", Json{{"name", "thing"}}},
      field("thing", "remarks", "long_text"),
      field("thing", "count", "integer"),
      field("thing", "weight", "decimal"),
      field("thing", "price", "money"),
      field("thing", "rate", "percent"),
      field("thing", "active", "boolean"),
      {"set_field", Json{{"entity", "thing"}, {"name", "size"}, {"options", "s, m, l, xl"}}},
      {"set_field",
       Json{
           {"entity", "thing"}, {"name", "colour"}, {"options", "red, green, blue, black, white"}}},
      field("thing", "made", "date"),
      field("thing", "checked_at", "datetime"),
      field("thing", "mail", "email"),
      field("thing", "phone", "phone"),
      field("thing", "site", "url"),
      {"set_ref", Json{{"from", "thing"}, {"to", "customer"}, {"name", "owner"}}},
      {"set_ref", Json{{"from", "thing"}, {"to", "customer"}, {"name", "fans"}, {"many", true}}},
      field("thing", "manual", "file"),
      field("thing", "photo", "image"),
      {"set_formula", Json{{"entity", "thing"}, {"name", "big = weight > 10"}}},
      tune("app", "currency", "EUR"),
  };
  ops.insert(ops.end(), more.begin(), more.end());
  return ops;
}

Message postOnInvoice(AppStore& store, const std::string& body, const std::string& kind,
                      const std::string& sender, std::int64_t invoice, base::Json data,
                      std::optional<std::string> replyTo) {
  // Entity and record together tie the message to one invoice; `data` and `replyTo` were taken by
  // value, so they can be moved into the options.
  PostOptions where;
  where.entity = "invoice";
  where.record = invoice;
  where.data = std::move(data);
  where.replyTo = std::move(replyTo);
  return store.messaging().post(body, kind, sender, where);
}

std::string bytesOf(const std::filesystem::path& file) {
  // Binary mode keeps the bytes unchanged for comparison. A file that cannot be opened gives an
  // empty string, the same as an empty file, so a test that must tell them apart has to check
  // existence itself.
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace corvanta::testing
