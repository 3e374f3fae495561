#pragma once
// The import dialog, the history page and the archive page in the host over
// the test's fake platform: the import's busy pause is held until the test
// runs it, undo questions are answered as the test says, and the agent's
// home is a folder of the test. Helpers write files, read what an element
// shows and find the open dialogs. DataScreens<PictureTest> does the same
// for picture tests in both themes.

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "corvanta_app/archive_page.h"
#include "corvanta_app/history_page.h"
#include "corvanta_app/import_dialog.h"
#include "support/event_wait.h"
#include "support/screen_fixture.h"

namespace corvanta::testing {

// Sets TZ for one test and puts the old one back.
class ZoneFixed {
 public:
  explicit ZoneFixed(const char* zone);
  ~ZoneFixed();
  ZoneFixed(const ZoneFixed&) = delete;
  ZoneFixed& operator=(const ZoneFixed&) = delete;

 private:
  std::optional<std::string> _old;
};

// `Base` is ScreenTest or one of its subclasses.
template <typename Base>
class DataScreens : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    _agentHome = this->_temp.path() / "kavrik_home";
    ImportDialogOptions importOptions = heldImport();
    HistoryPageOptions historyOptions;
    historyOptions.agentHome = _agentHome;
    historyOptions.confirm = [this](const std::string& title, const std::string& text) {
      _asked.push_back(title + " / " + text);
      return _answer;
    };
    this->_pages = withArchivePage(
        withHistoryPage(withImportDialog(this->_pages, this->_platform, importOptions),
                        this->_platform, historyOptions));
  }

  std::filesystem::path folder() const { return this->_temp.path() / "Shop.vemilota"; }
  // Builds the shop (shopOps plus `more`) and opens it.
  void openShop(const std::vector<OpCall>& more = {}) {
    std::vector<OpCall> ops = shopOps();
    ops.insert(ops.end(), more.begin(), more.end());
    buildApp(folder(), ops);
    this->openThroughStart(folder());
    ASSERT_NE(this->host().shell(), nullptr);
  }
  Shell& shell() { return *this->host().shell(); }
  AppStore& store() { return *this->host().store(); }
  // Writes a file of the test; answers its path.
  std::string writeFile(const std::string& name, const std::string& text) {
    const std::filesystem::path path = this->_temp.path() / "in" / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  // Clicks "Import" in the navigation, answering the chooser with the path.
  void startImport(const std::string& path) {
    this->_platform.queue(path);
    this->click("nav-import");
    this->settle();
  }
  // The open dialog with that key, or null.
  QDialog* dialog(const std::string& key) {
    for (QDialog* found : this->host().template findChildren<QDialog*>(qKey(key))) {
      if (found->isVisible()) return found;
    }
    return nullptr;
  }
  // The text of a label, line edit, button or check box; "<none: key>"
  // when there is no such element.
  std::string text(const std::string& key) {
    if (auto* label = this->template element<QLabel>(key)) return label->text().toStdString();
    if (auto* edit = this->template element<QLineEdit>(key)) return edit->text().toStdString();
    if (auto* button = this->template element<QAbstractButton>(key)) {
      return button->text().toStdString();
    }
    return "<none: " + key + ">";
  }
  // The texts of the list with that key, one per row.
  std::vector<std::string> rowsOf(const std::string& key) {
    auto* list = this->template element<QListWidget>(key);
    if (list == nullptr) return {"<none: " + key + ">"};
    std::vector<std::string> rows;
    for (int i = 0; i < list->count(); ++i) rows.push_back(list->item(i)->text().toStdString());
    return rows;
  }
  // Types into the line edit as a person does, after selecting its text,
  // and lets the reads the typing started answer.
  void typeInto(const std::string& key, const std::string& typed) {
    auto* edit = this->template element<QLineEdit>(key);
    ASSERT_NE(edit, nullptr) << key;
    edit->selectAll();
    if (typed.empty()) {
      QTest::keyClick(edit, Qt::Key_Backspace);
    } else {
      QTest::keyClicks(edit, QString::fromStdString(typed));
    }
    this->settle();
  }
  // The import dialog's options with its busy pauses held in `_pauses`
  // until runPauses().
  ImportDialogOptions heldImport() {
    ImportDialogOptions options;
    options.pause = [this](QObject*, std::function<void()> then) {
      _pauses.push_back(std::move(then));
    };
    return options;
  }
  // Runs the held busy pauses of the import, and the import they start to
  // its end: its last statements run on the job's own thread, which tells
  // the dialog by an event when they have ended.
  void runPauses() {
    std::vector<std::function<void()>> pauses = std::move(_pauses);
    _pauses.clear();
    for (std::function<void()>& then : pauses) then();
    EXPECT_TRUE(testing::waitFor(this->_loop, [this] { return !importing(); }));
    this->settle();
  }
  // Whether an import dialog shown is busy importing.
  bool importing() {
    for (ImportDialog* shown : this->host().template findChildren<ImportDialog*>()) {
      if (shown->isVisible() && shown->busy()) return true;
    }
    return false;
  }

  std::vector<std::function<void()>> _pauses;
  // The undo questions asked ("title / text"), and the answer given.
  std::vector<std::string> _asked;
  bool _answer = true;
  std::filesystem::path _agentHome;

 private:
  static QString qKey(const std::string& key) { return QString::fromStdString(key); }
};

using DataScreenTest = DataScreens<ScreenTest>;

}  // namespace corvanta::testing
