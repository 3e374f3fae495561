#pragma once
// AgentChat: the model behind the agent's chat panel for one open
// application. It owns one kavrik process with one ACP session (working
// folder <app folder>/agent, home <settings root>/kavrik_home), the chat
// lines the panel shows, the permission question the agent waits on, an
// error text, the agent's recent log lines and a draft for the input. Each
// message is one prompt turn, recorded in the engine with its reply. Every
// change is followed by a notification to the listeners.
//
// Threading: the GUI thread, which also drives the run loop; every
// completion and notification runs there. The store and the secret store
// must outlive the chat; dispose() (or the destructor) stops the agent.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/run_loop.h"
#include "corvanta_app/agent_process.h"
#include "corvanta_app/agent_settings.h"
#include "corvanta_app/credentials.h"
#include "corvanta_core/acp/acp_updates.h"
#include "corvanta_core/store/app_store.h"
#include "corvanta_core/word.h"

namespace corvanta {

enum class ChatItemKind { user, agent, tool, note };

// Where the chat's agent stands.
enum class AgentState : std::uint8_t { NotStarted, Starting, Ready, Thinking };

struct ChatItem {
  ChatItemKind kind = ChatItemKind::note;
  std::string text;
  std::optional<std::string> title;
  // The divider note under the earlier conversation.
  bool earlier = false;
  // A tool call's status as the agent reports it ("pending" at first).
  std::optional<std::string> status;
  std::optional<std::string> toolCallId;

  // The status read as a status; Unknown without one or for another word.
  ToolCallStatus toolStatus() const {
    return status ? enumFromText<ToolCallStatus>(*status) : ToolCallStatus::Unknown;
  }
  bool operator==(const ChatItem&) const = default;
};

// One open session/request_permission of the agent. answer() completes it
// once; later answers are ignored.
class PermissionAsk {
 public:
  PermissionAsk(std::string title, std::vector<std::pair<std::string, std::string>> options,
                std::function<void(const std::string&)> answered)
      : _title(std::move(title)), _options(std::move(options)), _answered(std::move(answered)) {}
  const std::string& title() const { return _title; }
  // (option id, label), in the agent's order.
  const std::vector<std::pair<std::string, std::string>>& options() const { return _options; }
  void answer(const std::string& optionId);
  bool answered() const { return !_answered; }

 private:
  std::string _title;
  std::vector<std::pair<std::string, std::string>> _options;
  std::function<void(const std::string&)> _answered;
};

struct AgentChatOptions {
  // The settings root, the environment (KAVRIK_HOME of the person's own
  // kavrik, OLLAMA_HOST) and the bundle lookups.
  AgentPlaces places = AgentPlaces::current();
  // The child's base environment; nullopt takes the application's own.
  std::optional<std::map<std::string, std::string>> environment;
  base::Duration initializeLimit{60'000};
  base::Duration sessionLimit{120'000};
  base::Duration promptLimit{900'000};
  base::Duration logInterval{500};
  // The launch check's limit (the agent program's --version).
  base::Duration versionLimit{10'000};
  AgentProcessOptions process;
};

// The brief kavrik works from, written to <app folder>/agent/AGENTS.md.
std::string agentBrief();
// The line without ANSI colour sequences (ESC [ digits and ; ... m).
std::string withoutColours(std::string_view line);
// The trimmed line without a leading "YYYY-MM-DD HH:MM:SS " time stamp.
std::string withoutTimeStamp(std::string_view line);
// True for a session id that may name a log file: letters, digits, "_", "."
// and "-" only, and neither "." nor "..".
bool safeSessionId(std::string_view id);

class AgentChat {
 public:
  using ListenerId = std::uint64_t;
  static constexpr std::size_t kMaxLog = 500;
  static constexpr std::size_t kStoredToolText = 400;
  static constexpr const char* kEarlier =
      "Earlier, above. A new session starts fresh: the agent sees the app as it is now, not "
      "this conversation.";
  static constexpr const char* kNoClosingWord =
      "The agent stopped without a closing word. The outline shows what it built; ask for what "
      "is missing.";

  // Loads the settings and the earlier conversation of the application.
  AgentChat(AppStore& store, base::RunLoop& loop, SecretStore& secrets,
            AgentChatOptions options = {});
  ~AgentChat();
  AgentChat(const AgentChat&) = delete;
  AgentChat& operator=(const AgentChat&) = delete;

  ListenerId listen(std::function<void()> listener);
  void unlisten(ListenerId id);

  // The settings the setup dialog edits; the next start uses them.
  AgentSettings& settings() { return _settings; }
  Credentials& credentials() { return _credentials; }
  SecretStore& secrets() { return _secrets; }
  base::RunLoop& loop() { return _loop; }
  // Expires when the chat goes (for views that may outlive it).
  std::weak_ptr<bool> lifetime() const { return _alive; }
  const AgentPlaces& places() const { return _options.places; }
  const std::vector<ChatItem>& items() const { return _items; }
  const std::vector<std::string>& log() const { return _log; }
  const std::shared_ptr<PermissionAsk>& pendingAsk() const { return _ask; }
  const std::optional<std::string>& sessionId() const { return _sessionId; }
  const std::optional<std::string>& error() const { return _error; }
  const std::optional<std::string>& draft() const { return _draft; }
  bool busy() const { return _busy; }
  // A process exists, its output is open and a session is set.
  bool running() const;
  AgentState state() const;
  // The state in words: "thinking", "ready", "not started" or "starting".
  std::string stateLabel() const;
  // The last log line without its time stamp; "" without log.
  std::string lastLog() const;
  // The running agent's process id, 0 without one.
  std::int64_t agentPid() const;

  // Starts kavrik and opens a session; `done` runs when it is started or
  // failed (then error() says why). Never runs `done` inside this call.
  void start(std::function<void()> done = {});
  // One prompt turn; `done` runs when it has ended, or at once through the
  // loop when nothing was sent.
  void send(const std::string& text, std::function<void()> done = {});
  void cancel();
  // Stops the agent; `done` runs when it has exited or been killed.
  void stop(std::function<void()> done = {});
  void prefill(const std::string& text);
  // Takes the draft, clearing it (without notifying).
  std::optional<std::string> takeDraft() { return std::exchange(_draft, std::nullopt); }
  // Stops the agent without waiting and drops the listeners.
  void dispose();

  // One line of the agent's log (also the error output of the process).
  void addLog(const std::string& line);

 private:
  struct Turn;
  void notify();
  void loadEarlier();
  void note(std::string text);
  void failStart(const std::string& text, std::uint64_t epoch, const std::function<void()>& done);
  void launch(std::uint64_t epoch, const std::string& key, std::function<void()> done);
  void openSession(std::uint64_t epoch, std::function<void()> done);
  void onUpdate(const AcpUpdate& update);
  void onPermission(const AcpPermissionAsk& asked, AcpClient::Respond respond);
  void onExit(const AgentProcess* process);
  void finishTurn(const std::shared_ptr<Turn>& turn, const Word<TurnStop>& stop);
  void keep(const std::string& turnId, std::size_t from, const Word<TurnStop>& stop);
  void followLog(const std::string& path);
  void readLog();
  void release(std::shared_ptr<AgentProcess> process);

  AppStore& _store;
  base::RunLoop& _loop;
  SecretStore& _secrets;
  Credentials _credentials;
  AgentChatOptions _options;
  AgentSettings _settings;
  std::vector<ChatItem> _items;
  std::vector<std::string> _log;
  std::shared_ptr<PermissionAsk> _ask;
  std::shared_ptr<AgentProcess> _process;
  // Stopped processes until they have exited.
  std::vector<std::shared_ptr<AgentProcess>> _closing;
  std::optional<std::string> _sessionId;
  bool _busy = false;
  std::optional<std::string> _error;
  std::optional<std::string> _draft;
  // Counts starts and stops: work of an older one finds it moved on.
  std::uint64_t _epoch = 0;
  base::RunLoop::TimerId _logTimer = 0;
  std::string _logPath;
  std::uintmax_t _logPosition = 0;
  std::string _logPartial;
  std::map<ListenerId, std::function<void()>> _listeners;
  ListenerId _nextListener = 1;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace corvanta
