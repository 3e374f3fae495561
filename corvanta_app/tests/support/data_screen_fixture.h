#pragma once
// The import dialog, the history page and the archive page in the host over
// the test's fake platform: the import's busy pause is held until the test
// runs it, undo questions are answered as the test says, the agent's home is
// a folder of the test, and times show in the zone TZ names. Helpers write
// files, read what an element shows and find the open dialogs.

#include <QtWidgets/QDialog>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "corvanta_app/archive_page.h"
#include "corvanta_app/history_page.h"
#include "corvanta_app/import_dialog.h"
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

class DataScreenTest : public ScreenTest {
 protected:
  void SetUp() override;

  std::filesystem::path folder() const { return _temp.path() / "Shop.vemilota"; }
  // Builds the shop (shopOps plus `more`) and opens it.
  void openShop(const std::vector<OpCall>& more = {});
  Shell& shell() { return *host().shell(); }
  AppStore& store() { return *host().store(); }
  // Writes a file of the test; answers its path.
  std::string writeFile(const std::string& name, const std::string& text);
  // Clicks "Import" in the navigation, answering the chooser with the path.
  void startImport(const std::string& path);
  // The open dialog with that key, or null.
  QDialog* dialog(const std::string& key);
  // The text of a label, line edit, button or check box; "<none: key>"
  // when there is no such element.
  std::string text(const std::string& key);
  // The texts of the list with that key, one per row.
  std::vector<std::string> rowsOf(const std::string& key);
  // Types into the line edit as a person does, after selecting its text.
  void typeInto(const std::string& key, const std::string& typed);
  // Runs the held busy pauses of the import.
  void runPauses();

  std::vector<std::function<void()>> _pauses;
  // The undo questions asked ("title / text"), and the answer given.
  std::vector<std::string> _asked;
  bool _answer = true;
  std::filesystem::path _agentHome;
};

}  // namespace corvanta::testing
