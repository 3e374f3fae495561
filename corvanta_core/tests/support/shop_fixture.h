#pragma once
// The "shop" application that the tests of this library share: a region and
// a customer master, a product catalogue, an invoice document with its
// invoice_line items, states, a rule, a list layout, views and automations,
// and a payment log; plus two summaries. It is the model the operations
// would build, ids in creation order, so later tests can check names, ids
// and JSON against one known shape.
//
// Ids: region e1 (name f2); customer e3 (name f4, email f5, phone f6,
// region f7, tier f8); product e9 (name f10, price f11); invoice e12 (number
// f13, date f14, customer f15, lines f18, total f23, status f24);
// invoice_line e16 (description f17, product f19, qty f20, price f21, amount
// f22); payment e25 (date f26, invoice f27, amount f28); automations a29
// (invoice "remind_customer") and a30 (invoice "weekly_overdue"); nextId 31.

#include "base/json.h"
#include "corvanta_core/model.h"

namespace corvanta::testing {

// A fresh copy of the shop model.
AppModel shopModel();

// Formula trees as the formula language stores them.
base::Json pathAst(std::initializer_list<const char*> fieldIds);
base::Json numAst(double value);
base::Json intAst(std::int64_t value);
base::Json strAst(const char* value);
base::Json opAst(const char* op, base::Json left, base::Json right);
base::Json fnAst(const char* fn, base::Json argument);

}  // namespace corvanta::testing
