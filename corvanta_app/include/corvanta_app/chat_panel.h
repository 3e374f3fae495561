#pragma once
// ChatPanel: the agent's side panel in the shell. It shows the chat of the
// application's AgentChat or the agent's log, the agent's state, errors,
// the open permission question and an input for the next message; it starts
// the agent on demand, sends, cancels turns, stops the agent and opens the
// setup dialog when the agent is not set up. All chat data lives in the
// AgentChat, which outlives the panel.
//
// Element keys: "agent-state", "agent-start", "agent-stop",
// "agent-settings", "agent-log-toggle", "agent-hide", "agent-not-set-up"
// with "agent-set-up", "agent-error", "agent-last-log", "agent-body",
// "chat-item <index>", "agent-log-lines", "permission-card" with
// "permission <option id>", "agent-input", "agent-send",
// "agent-cancel-turn".
//
// Threading: the GUI thread.

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "corvanta_app/agent_chat.h"

namespace corvanta {

// Opens the setup dialog over `parent` for the settings (`first`: they
// were never saved) and tells `done` whether it was closed by Save.
using AgentSetUpOpener = std::function<void(QWidget* parent, AgentSettings& settings, bool first,
                                            std::function<void(bool saved)> done)>;

class ChatPanel final : public QWidget {
 public:
  // The chat must outlive the panel. Without an opener the panel opens the
  // real setup dialog (showAgentSetup) over the chat's credentials.
  ChatPanel(AgentChat& chat, base::RunLoop& loop, std::function<void()> onHide,
            AgentSetUpOpener opener = {}, QWidget* parent = nullptr);
  ~ChatPanel() override;

  bool showingLog() const { return _showLog; }
  bool settingUp() const { return _settingUp; }

  // Opens the setup dialog unless it is open; `done` gets whether the
  // settings are saved now.
  void setUp(std::function<void(bool)> done = {});
  void startAgent();
  void sendInput();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  struct Parts;
  bool canSend() const;
  // Takes the settings saved since the chat read them (by a setup done in
  // another window, or before this panel was built) while the chat's own
  // are not; true when that changed them.
  bool catchUpSettings();
  void takeDraft();
  // Sizes the input to the lines its text, or when empty its hint, takes
  // at its width: one to six.
  void fitInput();
  void redraw();
  void rebuildBody();

  AgentChat& _chat;
  std::weak_ptr<bool> _chatAlive;
  base::RunLoop& _loop;
  std::function<void()> _onHide;
  AgentSetUpOpener _openSetUp;
  AgentChat::ListenerId _listener = 0;
  bool _showLog = false;
  bool _settingUp = false;
  std::unique_ptr<Parts> _parts;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace corvanta
