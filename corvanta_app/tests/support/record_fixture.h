#pragma once
// The record screens in the host over the test's fake platform: a shop whose
// "thing" entity holds one field of every type, invoices with lines
// (quantity, price, a percent discount and a computed amount) and
// customers. Date and time pickers answer what the test queued; delete
// questions answer as the test says. RecordScreens<PictureTest> does the
// same for pictures in both themes.

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>

#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "corvanta_app/record_page.h"
#include "corvanta_core/messaging/messaging.h"
#include "corvanta_core/records/records.h"
#include "support/data_screen_fixture.h"
#include "support/screen_fixture.h"

namespace corvanta::testing {

// The shop plus: customer's title field "name"; invoice with "customer",
// "bill_to" (a second link to customer), a required "reference", a
// "status" flow draft → sent → paid with the side state "void", the
// transition "send" guarded by total > 0; invoice_item with "item" (text),
// "qty" (integer, default 1), "price" (money), "discount" (percent),
// "delivered" (date, default today()) and "amount = qty * price"; the
// invoice's "total = sum(lines.amount)"; "thing", a master with one field
// of every type a person can set; the model's currency "EUR".
std::vector<OpCall> recordShopOps();

// The bytes of a file, to compare a database before and after.
std::string bytesOf(const std::filesystem::path& file);

// A message on the invoice's discussion, posted through the store's messaging.
Message postOnInvoice(AppStore& store, const std::string& body, const std::string& kind,
                      const std::string& sender, std::int64_t invoice,
                      base::Json data = base::Json::object(),
                      std::optional<std::string> replyTo = std::nullopt);

template <typename Base>
class RecordScreens : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    RecordPageOptions options;
    options.confirm = [this](const std::string& title, const std::string& text) {
      asked.push_back(title + " / " + text);
      return answer;
    };
    options.pickers.pickDate = [this](QWidget*, QDate start,
                                      std::function<void(std::optional<QDate>)> done) {
      dateStarts.push_back(start);
      std::optional<QDate> next;
      if (!dates.empty()) next = dates.front(), dates.pop_front();
      done(next);
    };
    options.pickers.pickTime = [this](QWidget*, QTime start,
                                      std::function<void(std::optional<QTime>)> done) {
      timeStarts.push_back(start);
      std::optional<QTime> next;
      if (!times.empty()) next = times.front(), times.pop_front();
      done(next);
    };
    // "Fill from document" reads through what the test sets in `readDocument`.
    options.documents.readDocument = [this](const ExtractRequest& request, const std::string& path,
                                            std::function<void(DocumentRead)> done) {
      if (readDocument) return readDocument(request, path, std::move(done));
      this->_loop.post([done = std::move(done)] { done(tl::unexpected(std::string("unread"))); });
      return std::function<void()>([] {});
    };
    this->_pages = withRecordPage(this->_pages, &this->_platform, options);
  }

  std::filesystem::path folder() const { return this->_temp.path() / "Shop.vemilota"; }
  void openShop() {
    buildApp(folder(), recordShopOps());
    this->openThroughStart(folder());
    ASSERT_NE(this->host().shell(), nullptr);
  }
  Shell& shell() { return *this->host().shell(); }
  AppStore& store() { return *this->host().store(); }
  Records& records() { return store().records(); }
  std::string shownPage() {
    auto* stack = this->template element<QStackedWidget>("page-stack");
    return stack->currentWidget()->objectName().toStdString();
  }
  RecordPage& page() {
    auto* stack = this->template element<QStackedWidget>("page-stack");
    auto* found = stack->currentWidget()->template findChild<RecordPage*>();
    EXPECT_NE(found, nullptr);
    return *found;
  }
  // The visible dialog with that key, or null.
  QDialog* dialog(const std::string& key) {
    for (QDialog* found :
         this->host().template findChildren<QDialog*>(QString::fromStdString(key))) {
      if (found->isVisible()) return found;
    }
    return nullptr;
  }
  // The element of the widget (the host when null) with that key.
  template <typename W = QWidget>
  W* in(QWidget* widget, const std::string& key) {
    return (widget != nullptr ? widget : static_cast<QWidget*>(&this->host()))
        ->template findChild<W*>(QString::fromStdString(key));
  }
  // The text a label, line edit or button with that key shows.
  std::string text(const std::string& key, QWidget* within = nullptr) {
    if (auto* label = in<QLabel>(within, key)) return label->text().toStdString();
    if (auto* edit = in<QLineEdit>(within, key)) return edit->text().toStdString();
    if (auto* button = in<QAbstractButton>(within, key)) return button->text().toStdString();
    return "<none: " + key + ">";
  }
  void typeInto(const std::string& key, const std::string& typed, QWidget* within = nullptr) {
    auto* edit = in<QLineEdit>(within, key);
    ASSERT_NE(edit, nullptr) << key;
    edit->selectAll();
    if (typed.empty()) return QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, QString::fromStdString(typed));
  }
  void press(const std::string& key, QWidget* within = nullptr) {
    auto* button = in<QAbstractButton>(within, key);
    ASSERT_NE(button, nullptr) << key;
    QTest::mouseClick(button, Qt::LeftButton);
  }
  // Scrolls the shown page's body so that the element is in view, or to
  // the body's end.
  void scrollTo(const std::string& key, bool toEnd = false) {
    QWidget* target = this->element(key);
    ASSERT_NE(target, nullptr) << key;
    for (QWidget* up = target->parentWidget(); up != nullptr; up = up->parentWidget()) {
      auto* scroll = qobject_cast<QScrollArea*>(up);
      if (scroll == nullptr) continue;
      if (toEnd)
        return scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
      return scroll->ensureWidgetVisible(target, 0, 16);
    }
  }
  base::Json stored(const std::string& entity, std::int64_t id) {
    return records().get(entity, id)->values;
  }

  // Reads documents for the record pages; empty: every reading fails.
  ReadDocument readDocument;
  std::vector<std::string> asked;
  bool answer = false;
  std::deque<QDate> dates;
  std::deque<QTime> times;
  std::vector<QDate> dateStarts;
  std::vector<QTime> timeStarts;
};

}  // namespace corvanta::testing
