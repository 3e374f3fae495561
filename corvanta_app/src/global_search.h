#pragma once
// The global search of the shell's top bar: a one-line field ("Search every
// record") whose edits look for matching records (the keystrokes that
// arrive before a search has run are taken together), and the list of
// suggestions that opens below it. Each suggestion shows the record's title,
// its detail (what tells records of one title apart) and its entity. Arrow
// keys move the highlight; Enter or a click opens the record, after which
// the field is empty again, ready for the next search.
//
// The search reads off the GUI thread: the list shows the earlier
// suggestions until the first ones for the newest text come (each entity's
// show as soon as they are found, the later ones below them), and Enter
// pressed before that opens the first record of that answer.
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

class ReadSlot;

class GlobalSearch final : public QObject {
 public:
  using Open = std::function<void(const std::string& entity, std::int64_t id)>;
  // The field lives in the top bar; the list is a child of `overlay` (the
  // shell) so that it lies over the page area.
  GlobalSearch(AppStore& store, const QColor& iconColor, QWidget* overlay, Open open,
               QObject* parent);
  QLineEdit* field() const { return _field; }
  // Stops searching, before the store goes: a search under way gives no
  // answer, and the field searches nothing more.
  void detach();
  // The suggestions shown now.
  const std::vector<Suggestion>& suggestions() const { return _suggestions; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh(const QString& text);
  // Shows the answer of the newest search, or what it found so far.
  void show(std::vector<Suggestion> found, bool complete);
  void openAt(int row);
  void hideList();
  void placeList();

  AppStore& _store;
  QWidget* _overlay;
  // Null once detached.
  ReadSlot* _read;
  // Enter came while the search for the text was still to answer.
  bool _openWhenFound = false;
  // The list shows the first suggestions of the newest search, and more
  // are still looked for.
  bool _partShown = false;
  // The person left the field (or pressed Escape): an answer still to come
  // is not shown.
  bool _dismissed = false;
  Open _open;
  QLineEdit* _field;
  QListWidget* _list;
  // Runs the search once the keystrokes waiting have arrived.
  QTimer* _pending;
  std::vector<Suggestion> _suggestions;
};

}  // namespace corvanta::detail
