#pragma once
// The shell's navigation column: Home with its unread badge, the hint of an
// empty application, the entities grouped by kind (Transactions, Lists,
// Logs) with their saved views and counts, then Import, Outline,
// Automations, History, Archive and the model version. Rebuilt whole on
// every redraw of the shell.
//
// The views' counts grow with the data, so they are read off the GUI
// thread: each redraw asks the store's reader for all of them at once (a
// newer redraw's ask replaces the older) in the background, behind every
// read a person asks for, and until the answer comes a view shows the count
// it showed before, or nothing when it is new.
//
// Threading: the GUI thread.

#include <QtCore/QPointer>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "corvanta_app/shell_navigation.h"
#include "corvanta_core/store/app_store.h"
#include "home_reads.h"
#include "line_icons.h"

namespace corvanta::detail {

// One entry: an icon, a title, optionally a subtitle and a trailing
// element; runs its action when clicked, or from the keys once Tab or a
// click gave it the focus: Enter or Space runs it, Up and Down move the
// focus to the entry above or below (Home and End: the first and last).
class NavTile final : public QFrame {
 public:
  NavTile(const std::string& key, const QIcon& icon, const QString& title, QWidget* parent);
  void setSubtitle(const QString& text);
  void setTrailing(QWidget* widget);
  void setSelected(bool selected);
  void setCompact();
  void onClick(std::function<void()> action) { _action = std::move(action); }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  QLabel* _title;
  QWidget* _text;
  std::function<void()> _action;
};

// A small box in the primary colour holding a number, and optionally a word.
QLabel* makeCount(std::int64_t number, const QString& word, QWidget* parent);

class ReadSlot;

class NavColumn final : public QFrame {
 public:
  struct Actions {
    std::function<void(const std::string&)> select;
    std::function<void()> import;
    // Makes the badge of "Automations" (null: none); called once.
    std::function<QWidget*(QWidget* parent)> automationsBadge;
  };
  NavColumn(Actions actions, QWidget* parent);
  // Draws the entries for the store's current state and the selection, and
  // asks for the views' counts.
  void redraw(AppStore& store, const Selection& selection);
  // The widget the entries follow in the Tab order (null: where they are
  // made, after the page); each redraw puts them back there.
  void followInTabOrder(QWidget* before) { _tabAfter = before; }
  // Answers of the views' counts taken so far (for tests).
  std::int64_t countAnswers() const;

 private:
  // The icons follow the theme's text colour.
  QIcon icon(LineIcon kind) const;
  QWidget* tile(QWidget* parent, const std::string& key, LineIcon kind, const QString& title,
                const Selection& selection, const std::string& selects);
  // Puts the automations badge at the end of the entry, shown as it was.
  void placeBadge(NavTile* entry, bool shown);
  // Asks for the counts of the views (keys[i] "<entity>/<view>" names
  // views[i]) and shows each in its count label when they come.
  void askCounts(AppStore& store, std::vector<std::string> keys, std::vector<ViewOf> views);

  Actions _actions;
  QWidget* _content = nullptr;
  QPointer<QWidget> _tabAfter;
  // Kept across redraws: it follows the automations' runs on its own.
  QPointer<QWidget> _automationsBadge;
  bool _badgeMade = false;
  // The views' counts last answered, by key.
  std::map<std::string, std::int64_t> _counts;
  // The count labels of the current entries, by key.
  std::map<std::string, QPointer<QLabel>> _countLabels;
  ReadSlot* _countReads = nullptr;
  const AppStore* _countsOf = nullptr;
};

}  // namespace corvanta::detail
