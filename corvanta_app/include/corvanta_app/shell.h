#pragma once
// Shell: the window's content while an application is open. A top bar (the
// mark, the application's label, the global search, the agent toggle and
// "Open another app"), the navigation column (Home, the entities by kind
// with their saved views and counts, Import, Outline, Automations, History,
// Archive and the model version), and the page area: a page stack whose
// first page shows the selection and on which record pages and automation
// details are pushed; optionally the agent's panel at the right.
//
// Pages come from ShellPages; a page that no builder supplies shows
// "Nothing to show yet". Element keys are object names, the spoken texts
// accessible names.
//
// The keyboard focus stays on the page shown: a page change, or a focused
// widget of the page going away, leaves it in the page's first field when
// the page gives one the focus, else on the page itself; never in the top
// bar or the navigation, where only the person puts it.
//
// Threading: the GUI thread. The shell borrows the store (the host owns it)
// and listens to it while it is shown.

#include <QtWidgets/QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/run_loop.h"
#include "corvanta_app/shell_navigation.h"
#include "corvanta_core/store/app_store.h"

class QStackedWidget;
class QPushButton;

namespace corvanta {

class AgentChat;

// What pages may ask of the shell.
class ShellActions {
 public:
  virtual ~ShellActions() = default;
  // Shows the selection (a section key, entity or entity/view).
  virtual void select(const std::string& key) = 0;
  // Pushes the record page of the entity's record (nullopt: a new record).
  virtual void openRecord(const std::string& entity, std::optional<std::int64_t> id) = 0;
  virtual void openAutomation(const std::string& entity, const std::string& automation) = 0;
  // Switches to the outline, revealing the place once.
  virtual void editInOutline(const std::string& entity, const std::string& focus) = 0;
  // Puts the text into the agent's draft and shows the agent's panel.
  virtual void askAgent(const std::string& text) = 0;
  // The pending outline reveal (entity, focus), cleared by taking it.
  virtual std::optional<std::pair<std::string, std::string>> takeReveal() = 0;
  // Shows a short outcome in the window's message area for `shownFor`
  // (several lines allowed), replacing the one shown.
  virtual void showMessage(const std::string& text, base::Duration shownFor) = 0;
  // The same for the usual few seconds.
  void showMessage(const std::string& text) { showMessage(text, kMessageShown); }

  static constexpr base::Duration kMessageShown{4000};
};

// Builders of the pages; each may be empty (then the page shows "Nothing to
// show yet"). A built page is owned by the shell.
struct ShellPages {
  using Section = std::function<QWidget*(AppStore&, ShellActions&)>;
  Section home, outline, automations, history, archive;
  std::function<QWidget*(AppStore&, ShellActions&, const std::string& entity,
                         const std::optional<std::string>& view)>
      list;
  std::function<QWidget*(AppStore&, ShellActions&, const std::string& entity,
                         std::optional<std::int64_t> id)>
      record;
  std::function<QWidget*(AppStore&, ShellActions&, const std::string& entity,
                         const std::string& automation)>
      automation;
  // The badge beside "Automations" in the navigation, made once; the shell
  // owns it.
  std::function<QWidget*(AppStore&, QWidget* parent)> automationsBadge;
  // The agent's panel, given the draft text; used only without agentChat.
  std::function<QWidget*(AppStore&, ShellActions&, const std::string& draft)> agent;
  // Makes the application's agent chat the first time the panel is shown;
  // the shell owns it, shows it in a ChatPanel and disposes it when it goes.
  std::function<std::unique_ptr<AgentChat>(AppStore&)> agentChat;
  // Imports a spreadsheet; `done` gets the entity it made or filled, or
  // nullopt when nothing was imported. `parent` is the calling screen.
  std::function<void(AppStore&, ShellActions&, QWidget* parent,
                     std::function<void(std::optional<std::string>)> done)>
      importSpreadsheet;
};

class Shell final : public QWidget, public ShellActions {
 public:
  // The store must outlive the shell, or detach() must come first. `leave`
  // runs the host's leave action ("Open another app"). The loop (may be
  // null: Qt's timers stand in) times the messages and must outlive the
  // shell.
  Shell(AppStore& store, ShellPages pages, std::function<void()> leave, QWidget* parent = nullptr,
        base::RunLoop* loop = nullptr);
  ~Shell() override;

  // Stops listening to the store; the shell shows nothing new after this.
  void detach();

  const Selection& selection() const { return _selection; }
  bool agentShown() const { return _agentShown; }
  const std::string& agentDraft() const { return _draft; }
  // The agent chat once made, else null.
  AgentChat* agentChat() const { return _chat.get(); }
  // The number of pages on the stack (1 while the first page shows).
  int stackDepth() const;

  void select(const std::string& key) override;
  void openRecord(const std::string& entity, std::optional<std::int64_t> id) override;
  void openAutomation(const std::string& entity, const std::string& automation) override;
  void editInOutline(const std::string& entity, const std::string& focus) override;
  void askAgent(const std::string& text) override;
  std::optional<std::pair<std::string, std::string>> takeReveal() override;
  using ShellActions::showMessage;
  void showMessage(const std::string& text, base::Duration shownFor) override;
  // The text the message area shows, empty when it is hidden.
  std::string message() const;

  // Shows or hides the agent's panel.
  void toggleAgent();
  // Puts the cursor in the search of the page shown, or in the global
  // search when the page has none (Ctrl+F).
  void focusSearch();

 private:
  struct Parts;
  void onStore();
  void redraw();
  void showFirstPage();
  void popToFirst();
  void push(QWidget* page);
  // Takes the keyboard focus off the top bar and the navigation for the
  // page shown: only the person puts it there.
  void focusShownPage();
  // Whether the widget is in the top bar or the navigation column.
  bool inChrome(const QWidget* widget) const;

  void hideMessage();
  // Opens a record found by the global search over its entity's list, so
  // that the navigation shows where the record lives.
  void openFound(const std::string& entity, std::int64_t id);

  AppStore& _store;
  base::RunLoop* _loop;
  // The loop's timer of the message shown, 0 when none.
  base::RunLoop::TimerId _messageTimer = 0;
  ShellPages _pages;
  std::function<void()> _leave;
  std::optional<AppStore::ListenerId> _listener;
  Selection _selection;
  // The identity of the first page shown (the selection it was built for).
  Selection _firstPageOf;
  std::optional<std::pair<std::string, std::string>> _reveal;
  bool _agentShown = false;
  std::string _draft;
  std::unique_ptr<AgentChat> _chat;
  std::unique_ptr<Parts> _parts;
  QMetaObject::Connection _focusWatch;
};

}  // namespace corvanta
