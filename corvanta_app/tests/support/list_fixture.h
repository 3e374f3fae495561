#pragma once
// The list and home screens in the host (the inbox slot holds a label
// "fake-inbox", the rail slot one "fake-rail"): a shop whose invoices have a
// customer, a money "amount", a "due" date and the flow draft → sent →
// paid (side state "void") and the list columns note, customer, amount,
// due and status; customers have a title "name" and a "city"; visits a
// choice "kind".
// Records are added through the open store. ListScreens<PictureTest> does
// the same for pictures in both themes.

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QStackedWidget>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "corvanta_app/home_page.h"
#include "corvanta_app/list_page.h"
#include "corvanta_app/record_page.h"
#include "support/screen_fixture.h"

namespace corvanta::testing {

std::vector<OpCall> listShopOps();

template <typename Base>
class ListScreens : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    ListPageOptions options;
    options.rail.has = [this](AppStore&, const std::string& entity) { return railFor == entity; };
    options.rail.build = [](AppStore&, const std::string& entity, OpenRecord, QWidget* parent) {
      auto* rail = new QLabel(QString::fromStdString("asks of " + entity), parent);
      rail->setObjectName("fake-rail");
      return rail;
    };
    _listOptions = options;
    HomePageOptions home;
    home.inbox = [](AppStore&, OpenEntityRecord, QWidget* parent) {
      auto* inbox = new QLabel("the inbox", parent);
      inbox->setObjectName("fake-inbox");
      return inbox;
    };
    this->_pages =
        withHomePage(withRecordPage(withListPage(this->_pages, options), &this->_platform), home);
  }

  std::filesystem::path folder() const { return this->_temp.path() / "Shop.vemilota"; }
  // Builds the shop (listShopOps plus `more`) and opens it.
  void openShop(const std::vector<OpCall>& more = {}) {
    std::vector<OpCall> ops = listShopOps();
    ops.insert(ops.end(), more.begin(), more.end());
    buildApp(folder(), ops);
    this->openThroughStart(folder());
    ASSERT_NE(this->host().shell(), nullptr);
  }
  AppStore& store() { return *this->host().store(); }
  Shell& shell() { return *this->host().shell(); }
  // Saves a record through the store and notifies; the screens' reads
  // that the notification starts are answered.
  std::int64_t add(const std::string& entity, const base::Json& values) {
    const std::int64_t id = store().records().save(entity, values);
    store().changed();
    this->settle();
    return id;
  }
  std::string shownPage() {
    auto* stack = this->template element<QStackedWidget>("page-stack");
    return stack->currentWidget()->objectName().toStdString();
  }
  ListPage* listPage() { return this->template element<ListPage>("list-page"); }
  std::string text(const std::string& key) {
    if (auto* label = this->template element<QLabel>(key)) return label->text().toStdString();
    if (auto* button = this->template element<QAbstractButton>(key)) {
      return button->text().toStdString();
    }
    return "<none: " + key + ">";
  }

  // The entity whose rail reports asks.
  std::string railFor;
  ListPageOptions _listOptions;
};

}  // namespace corvanta::testing
