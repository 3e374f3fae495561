#pragma once
// HistoryPage: every turn of the open application, newest first (each prompt
// to the agent and each edit of the person that went through the engine as
// a turn), with the operations it applied, the agent's reply and an undo
// for the turn of the newest journal entry; operations applied outside any
// turn gather in one card at the end. Cards open and close on a click and
// keep that state across the rebuilds that follow every change of the
// store.
//
// Element keys: "history-page", "history-count", "history-empty",
// "turn <id>" (the card; "turn outside" for the changes outside a turn),
// "undo <id>", "agent-log <id>".
//
// Threading: the GUI thread. The store, the actions and the platform must
// outlive the page.

#include <QtWidgets/QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/json.h"
#include "corvanta_app/platform.h"
#include "corvanta_app/shell.h"
#include "corvanta_core/csv/local_time_zone.h"
#include "corvanta_core/store/app_store.h"

class QVBoxLayout;

namespace corvanta {
namespace detail {
struct HistoryCard;
}

struct HistoryPageOptions {
  // The agent's home, which holds sessions/<session id>.log. Empty: the
  // chat agent's home under the settings root.
  std::filesystem::path agentHome;
  // Asks the person a yes/no question (title, text); answers yes. Empty: a
  // message box with "Keep" and "Undo".
  std::function<bool(const std::string& title, const std::string& text)> confirm;
  // The zone times are shown in; may be null (the system zone).
  const LocalTimeZone* zone = nullptr;
};

// The short local form of a time stamp: "09:05" today, "3 Mar 09:05" this
// year, "3 Mar 2025 09:05" before; a text that is no time stamp unchanged.
std::string when(std::string_view stamp, base::WallTime now,
                 const LocalTimeZone& zone = LocalTimeZone::system());

// One line for an operation: the name, its target ("<entity>.<name>", or
// "<from>.<name>" without an entity) and, after two blanks, the other
// arguments that are not empty or false as "key: value", in order.
std::string opSummary(std::string_view op, const base::Json& args);

// The agent's log of a session, <agent home>/sessions/<session>.log, when
// the session id is a plain file name (letters, digits, "_", "." and "-",
// and not "." or ".."); nullopt otherwise. Whether the file exists is not
// asked.
std::optional<std::filesystem::path> agentLogPath(const std::filesystem::path& agentHome,
                                                  std::string_view session);

class HistoryPage final : public QWidget {
 public:
  HistoryPage(AppStore& store, ShellActions& actions, Platform& platform,
              HistoryPageOptions options = {}, QWidget* parent = nullptr);
  ~HistoryPage() override;

  // Asks for confirmation, then undoes the turn and reports the outcome in
  // the window's message area.
  void undo(const std::string& turnId);
  // Opens or closes a card ("outside" for the changes outside a turn).
  void toggle(const std::string& cardId);

 private:
  void rebuild();
  QWidget* buildCard(const detail::HistoryCard& card, QWidget* parent);
  const LocalTimeZone& zone() const;

  AppStore& _store;
  ShellActions& _actions;
  Platform& _platform;
  HistoryPageOptions _options;
  std::optional<AppStore::ListenerId> _listener;
  std::set<std::string> _open;
  QWidget* _list = nullptr;
  QVBoxLayout* _outer = nullptr;
};

// The history page builder for the shell's pages; the platform must outlive
// the shell.
ShellPages withHistoryPage(ShellPages pages, Platform& platform, HistoryPageOptions options = {});

}  // namespace corvanta
