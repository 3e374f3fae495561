#include "support/data_screen_fixture.h"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>

#include <cstdlib>
#include <ctime>
#include <fstream>

namespace corvanta::testing {

ZoneFixed::ZoneFixed(const char* zone) {
  if (const char* old = std::getenv("TZ")) _old = old;
  ::setenv("TZ", zone, 1);
  ::tzset();
}

ZoneFixed::~ZoneFixed() {
  if (_old) {
    ::setenv("TZ", _old->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

void DataScreenTest::SetUp() {
  ScreenTest::SetUp();
  _agentHome = _temp.path() / "kavrik_home";
  ImportDialogOptions importOptions;
  importOptions.pause = [this](QObject*, std::function<void()> then) {
    _pauses.push_back(std::move(then));
  };
  HistoryPageOptions historyOptions;
  historyOptions.agentHome = _agentHome;
  historyOptions.confirm = [this](const std::string& title, const std::string& text) {
    _asked.push_back(title + " / " + text);
    return _answer;
  };
  _pages = withArchivePage(
      withHistoryPage(withImportDialog({}, _platform, importOptions), _platform, historyOptions));
}

void DataScreenTest::openShop(const std::vector<OpCall>& more) {
  std::vector<OpCall> ops = shopOps();
  ops.insert(ops.end(), more.begin(), more.end());
  buildApp(folder(), ops);
  openThroughStart(folder());
  ASSERT_NE(host().shell(), nullptr);
}

std::string DataScreenTest::writeFile(const std::string& name, const std::string& text) {
  const std::filesystem::path path = _temp.path() / "in" / name;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  return path.string();
}

void DataScreenTest::startImport(const std::string& path) {
  _platform.queue(path);
  click("nav-import");
  settle();
}

QDialog* DataScreenTest::dialog(const std::string& key) {
  for (QDialog* found : host().findChildren<QDialog*>(QString::fromStdString(key))) {
    if (found->isVisible()) return found;
  }
  return nullptr;
}

std::string DataScreenTest::text(const std::string& key) {
  const QString name = QString::fromStdString(key);
  if (auto* label = host().findChild<QLabel*>(name)) return label->text().toStdString();
  if (auto* edit = host().findChild<QLineEdit*>(name)) return edit->text().toStdString();
  if (auto* button = host().findChild<QAbstractButton*>(name)) {
    return button->text().toStdString();
  }
  return "<none: " + key + ">";
}

std::vector<std::string> DataScreenTest::rowsOf(const std::string& key) {
  std::vector<std::string> rows;
  auto* list = host().findChild<QListWidget*>(QString::fromStdString(key));
  if (list == nullptr) return {"<none: " + key + ">"};
  for (int i = 0; i < list->count(); ++i) rows.push_back(list->item(i)->text().toStdString());
  return rows;
}

void DataScreenTest::typeInto(const std::string& key, const std::string& typed) {
  auto* edit = host().findChild<QLineEdit*>(QString::fromStdString(key));
  ASSERT_NE(edit, nullptr) << key;
  edit->selectAll();
  if (typed.empty()) {
    QTest::keyClick(edit, Qt::Key_Backspace);
    return;
  }
  QTest::keyClicks(edit, QString::fromStdString(typed));
}

void DataScreenTest::runPauses() {
  std::vector<std::function<void()>> pauses = std::move(_pauses);
  _pauses.clear();
  for (std::function<void()>& then : pauses) then();
  settle();
}

}  // namespace corvanta::testing
