#pragma once
// The shell's navigation column: Home with its unread badge, the hint of an
// empty application, the entities grouped by kind (Transactions, Lists,
// Logs) with their saved views and counts, then Import, Outline,
// Automations, History, Archive and the model version. Rebuilt whole on
// every redraw of the shell.
//
// Threading: the GUI thread.

#include <QtCore/QPointer>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>

#include <cstdint>
#include <functional>
#include <string>

#include "corvanta_app/shell_navigation.h"
#include "corvanta_core/store/app_store.h"
#include "line_icons.h"

namespace corvanta::detail {

// One entry: an icon, a title, optionally a subtitle and a trailing
// element; runs its action when clicked.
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

 private:
  QLabel* _title;
  QWidget* _text;
  std::function<void()> _action;
};

// A small box in the primary colour holding a number, and optionally a word.
QLabel* makeCount(std::int64_t number, const QString& word, QWidget* parent);

class NavColumn final : public QFrame {
 public:
  struct Actions {
    std::function<void(const std::string&)> select;
    std::function<void()> import;
    // Makes the badge of "Automations" (null: none); called once.
    std::function<QWidget*(QWidget* parent)> automationsBadge;
  };
  NavColumn(Actions actions, QWidget* parent);
  // Draws the entries for the store's current state and the selection.
  void redraw(AppStore& store, const Selection& selection);

 private:
  // The icons follow the theme's text colour.
  QIcon icon(LineIcon kind) const;
  QWidget* tile(QWidget* parent, const std::string& key, LineIcon kind, const QString& title,
                const Selection& selection, const std::string& selects);
  // Puts the automations badge at the end of the entry, shown as it was.
  void placeBadge(NavTile* entry, bool shown);

  Actions _actions;
  QWidget* _content = nullptr;
  // Kept across redraws: it follows the automations' runs on its own.
  QPointer<QWidget> _automationsBadge;
  bool _badgeMade = false;
};

}  // namespace corvanta::detail
