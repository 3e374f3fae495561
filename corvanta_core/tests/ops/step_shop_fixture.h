#pragma once
// The shop engine with an invoice that also has a priority to choose, a due
// date, a text to fill in and a read-only text: fields that automation steps
// set, ask for and wait on.

#include "shop_engine_fixture.h"

namespace corvanta::testing {

class StepShopTest : public ShopEngineTest {
 protected:
  void adjust(AppModel& shop) override {
    Entity& invoice = *shop.entity("invoice");
    Field priority(shop.newId("f"), "priority", "choice");
    priority.options = std::vector<std::string>{"low", "high"};
    invoice.fields.push_back(std::move(priority));
    invoice.fields.emplace_back(shop.newId("f"), "due_date", "date");
    invoice.fields.emplace_back(shop.newId("f"), "reply", "text");
    Field checkedBy(shop.newId("f"), "checked_by", "text");
    checkedBy.readonly = true;
    invoice.fields.push_back(std::move(checkedBy));
  }

  // The invoice's automation of that name.
  const Automation& automation(const std::string& name) {
    const Automation* found = shopEntity("invoice").automation(name);
    EXPECT_NE(found, nullptr) << name;
    return *found;
  }
};

}  // namespace corvanta::testing
