/*
 * Builds the model from scratch on each call and returns it by value, so a test can add fields to
 * its own copy without touching another test's. Fields carry fixed ids, which the tests write out
 * in trees and expected JSON, so renumbering one breaks them.
 */
#pragma once
// A small model for formula tests: invoice documents with lines and a
// customer link, customers in regions, regions in countries in continents,
// and payments that point at invoices.

#include "corvanta_core/model.h"

namespace corvanta::formula_testing {

inline Field field(const char* id, const char* name, const char* type,
                   const char* target = nullptr) {
  Field f(id, name, type);
  if (target) f.target = target;
  return f;
}

inline AppModel formulaModel() {
  AppModel model("shop");
  Entity continent("e1", "continent", "master", "name");
  continent.fields = {field("f1", "name", "text")};
  Entity country("e2", "country", "master", "name");
  country.fields = {field("f2", "name", "text"), field("f3", "continent", "ref", "continent")};
  Entity region("e3", "region", "master", "name");
  region.fields = {field("f4", "name", "text"), field("f5", "country", "ref", "country")};
  Entity customer("e4", "customer", "master", "name");
  customer.fields = {field("f6", "name", "text"), field("f7", "region", "ref", "region"),
                     field("f8", "city", "text")};
  Entity invoice("e5", "invoice", "document", "number");
  // The label differs from the name, which lets tests reach f12 as open_amount as well as
  // amount_due.
  Field due = field("f12", "amount_due", "money");
  due.label = "Open Amount";
  invoice.fields = {field("f9", "total", "decimal"), field("f10", "customer", "ref", "customer"),
                    field("f11", "lines", "lines", "invoice_line"), due,
                    field("f13", "number", "text")};
  Entity line("e6", "invoice_line", "line", "product", "invoice");
  line.fields = {field("f14", "product", "text"), field("f15", "qty", "decimal"),
                 field("f16", "amount", "money")};
  Entity payment("e7", "payment", "log", "");
  // Invoice has no field for its payments; they are reached backwards through f17, written ~f17 in
  // a path.
  payment.fields = {field("f17", "invoice", "ref", "invoice"), field("f18", "paid", "money")};
  model.entities = {continent, country, region, customer, invoice, line, payment};
  // One past the highest field id above, f18.
  model.nextId = 19;
  return model;
}

}  // namespace corvanta::formula_testing
