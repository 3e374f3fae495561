#pragma once
// The global search of the shell's top bar: a one-line field ("Search every
// record") whose edits look for matching records (the keystrokes that
// arrive before a search has run are taken together), and the list of
// suggestions that opens below it. Arrow keys move the highlight; Enter or a
// click opens the record, after which the field holds the record's title.
//
// Threading: the GUI thread.

#include <QtCore/QObject>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "corvanta_app/shell_navigation.h"
#include "corvanta_core/store/app_store.h"

class QLineEdit;
class QListWidget;
class QTimer;
class QWidget;

namespace corvanta::detail {

class GlobalSearch final : public QObject {
 public:
  using Open = std::function<void(const std::string& entity, std::int64_t id)>;
  // The field lives in the top bar; the list is a child of `overlay` (the
  // shell) so that it lies over the page area.
  GlobalSearch(AppStore& store, const QColor& iconColor, QWidget* overlay, Open open,
               QObject* parent);
  QLineEdit* field() const { return _field; }
  // The suggestions shown now.
  const std::vector<Suggestion>& suggestions() const { return _suggestions; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh(const QString& text);
  void openAt(int row);
  void hideList();
  void placeList();

  AppStore& _store;
  QWidget* _overlay;
  Open _open;
  QLineEdit* _field;
  QListWidget* _list;
  // Runs the search once the keystrokes waiting have arrived.
  QTimer* _pending;
  std::vector<Suggestion> _suggestions;
};

}  // namespace corvanta::detail
