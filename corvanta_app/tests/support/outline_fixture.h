#pragma once
// The outline page in the host over the test's loop: the consent question
// is held until the test answers it, and helpers edit the text as a person
// would and read what the page shows. OutlineScreens<PictureTest> does the
// same for picture tests in both themes.

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "corvanta_app/outline_page.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "outline_view.h"
#include "support/screen_fixture.h"

namespace corvanta::testing {

template <typename Base>
class OutlineScreens : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    OutlinePageOptions options;
    options.confirm = [this](QWidget*, const std::string& message, std::function<void(bool)> done) {
      _consents.push_back(message);
      _answer = std::move(done);
    };
    this->_pages = withOutlinePage(this->_pages, this->_loop, options);
  }

  std::filesystem::path folder() const { return this->_temp.path() / "Shop.vemilota"; }
  // Builds the shop (shopOps plus `more`), opens it and shows the outline.
  void openOutline(const std::vector<OpCall>& more = {}) {
    std::vector<OpCall> ops = shopOps();
    ops.insert(ops.end(), more.begin(), more.end());
    buildApp(folder(), ops);
    this->openThroughStart(folder());
    ASSERT_NE(this->host().shell(), nullptr);
    this->click("nav-outline");
    this->settle();
    ASSERT_NE(page(), nullptr);
  }
  OutlinePage* page() { return this->template element<OutlinePage>("outline-page"); }
  AppStore& store() { return *this->host().store(); }
  detail::OutlineView& view() { return page()->editor().view(); }
  std::string text() { return page()->editor().text(); }
  // Replaces the whole text, as a paste over everything would.
  void setText(const std::string& text) {
    view().setText(QString::fromStdString(text));
    this->settle();
  }
  // Puts `inserted` right after the first occurrence of `after`.
  void insertAfter(const std::string& after, const std::string& inserted) {
    std::string now = text();
    const std::size_t at = now.find(after);
    ASSERT_NE(at, std::string::npos) << after;
    now.insert(at + after.size(), inserted);
    setText(now);
  }
  void replaceText(const std::string& from, const std::string& to) {
    std::string now = text();
    const std::size_t at = now.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    now.replace(at, from.size(), to);
    setText(now);
  }
  std::string label(const std::string& key) {
    auto* found = this->template element<QLabel>(key);
    return found == nullptr ? "<none: " + key + ">" : found->text().toStdString();
  }
  QPushButton* button(const std::string& key) { return this->template element<QPushButton>(key); }
  // Changes the model elsewhere (as the agent's server would) and tells the
  // store, as its poll would.
  void changeElsewhere(const OpCall& call) {
    const BatchResult batch = store().app().applyAll({call}, "elsewhere");
    ASSERT_FALSE(batch.failedAt) << batch.results.back().text;
    store().changed();
  }
  // Edits customer.note into a date while the app makes it an e-mail field.
  void conflictOnCustomerNote() {
    replaceText("customer [master]\n  name*\n  note", "customer [master]\n  name*\n  note:date");
    changeElsewhere(
        {"set_field",
         base::Json{
             {"entity", "customer"}, {"name", "note"}, {"type", "email"}, {"confirm", true}}});
  }
  // Answers the held consent question.
  void answer(bool yes) {
    ASSERT_TRUE(_answer);
    std::function<void(bool)> done = std::move(_answer);
    _answer = nullptr;
    done(yes);
    this->settle();
  }

  std::vector<std::string> _consents;
  std::function<void(bool)> _answer;
};

using OutlineScreenTest = OutlineScreens<ScreenTest>;

}  // namespace corvanta::testing
