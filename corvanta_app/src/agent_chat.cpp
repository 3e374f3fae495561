/*
 * Runs a conversation between the person and an agent program that builds the open app. start()
 * prepares the agent's folders and key, launch() starts the process, openSession() gives it the
 * app's MCP server, and only then does send() accept a prompt. The agent's updates become chat
 * items, and when the prompt is answered finishTurn() stores them, so that loadEarlier() can show
 * them in a later chat. Work comes back through callbacks, which test a weak copy of _alive before
 * using the chat; those of a start also compare _epoch, and those of a turn compare the process it
 * began with.
 */
#include "corvanta_app/agent_chat.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/exception_text.h"
#include "base/files.h"
#include "base/text.h"
#include "corvanta_app/api_key_check.h"
#include "corvanta_core/acp/kavrik_home.h"
#include "corvanta_core/engine/actor_kind.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/messaging/messaging.h"

namespace corvanta {
namespace {

using base::Json;
namespace fs = std::filesystem;

constexpr const char* kStartFailed = "Could not start the agent: ";
// Failures to store the talk go to the log under this prefix and the turn carries on, while a
// failed start is put in _error under the prefix above.
constexpr const char* kKeepFailed = "could not keep the chat: ";

// A string gives its own characters without JSON quotes, null an empty text and anything else its
// compact JSON, so a session id sent as the number 7 still reads "7".
std::string textOf(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return base::dumpCompact(value);
}

// The member as text, or nullopt when it is absent or null.
std::optional<std::string> member(const Json& object, const char* name) {
  if (!object.is_object() || !object.contains(name) || object.at(name).is_null()) {
    return std::nullopt;
  }
  return textOf(object.at(name));
}

// The first `limit` characters and "…" when the text is longer.
std::string cutText(const std::string& text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so a cut falls
    // only before a character's first byte. With limit 2, "aéb" reaches the limit at "b" (byte 3)
    // and gives "aé…"; a text of exactly two characters comes back whole.
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    if (count == limit) return text.substr(0, at) + "…";
    ++count;
  }
  return text;
}

// keep() stores these words and partKind() compares stored words with them, so they are a storage
// format: after renaming one, tool calls or notes already stored under the old word would load as
// the agent's text.
std::string_view kindText(ChatItemKind kind) {
  switch (kind) {
    case ChatItemKind::user:
      return "user";
    case ChatItemKind::agent:
      return "agent";
    case ChatItemKind::tool:
      return "tool";
    case ChatItemKind::note:
      return "note";
  }
  return "note";
}

// The kind of a stored part of a reply: a tool call, a note, else the
// agent's text.
ChatItemKind partKind(std::string_view word) {
  for (ChatItemKind kind : {ChatItemKind::tool, ChatItemKind::note}) {
    if (kindText(kind) == word) return kind;
  }
  return ChatItemKind::agent;
}

}  // namespace

// start() writes this text to AGENTS.md in the agent's working folder each time, replacing what is
// there. The quoted phrase "The app so far" has to match the line send() puts before the outline,
// and the tool names have to match those the MCP server offers.
std::string agentBrief() {
  return "# The task\n\n"
         "You are building a business app: the kinds of records it keeps, their fields, and how "
         "they link, and how it shows them: lists, saved views, and the figures and charts on its "
         "Home page. The people who use the app enter the records themselves, so do not make up "
         "records or example data. Add a record only when the person gives it (add_record); a "
         "spreadsheet they name goes in with import_csv: into the entity it belongs to when the "
         "app has one (a customers file into customer), never as a second one. find reads "
         "records when you need to look.\n\n"
         "Work from the outline the message starts with (\"The app so far\"); it is the current "
         "state. For a new app, plan one item per entity, then build them one at a time: "
         "set_entity, its fields, its links, its lines, its states. Each reply from a tool is the "
         "fact as stored; if it differs from what you sent, the stored form is right.\n\n"
         "When asked to chart, count or total records (\"revenue by month as a line\", \"how "
         "many open jobs\"), that is a summary on Home: set_summary. A filtered or sorted list "
         "(\"overdue jobs\") is set_view; with home: true it is also listed on Home (\"open jobs "
         "on the home screen\"). The columns of a list are set_list.\n";
}

// Removes only the sequences ESC [ digits and semicolons m. "\x1B[1;31mfail\x1B[0m" becomes
// "fail", while "\x1B[2K" ends in another letter and stays as it is, as does a sequence cut off by
// the end of the line.
std::string withoutColours(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  std::size_t at = 0;
  while (at < line.size()) {
    if (line[at] == '\x1B' && at + 1 < line.size() && line[at + 1] == '[') {
      std::size_t end = at + 2;
      while (end < line.size() && (base::isAsciiDigit(line[end]) || line[end] == ';')) ++end;
      if (end < line.size() && line[end] == 'm') {
        at = end + 1;
        continue;
      }
    }
    out += line[at++];
  }
  return out;
}

// Only the shape is compared, not the ranges, so a month of 99 passes too. The line is trimmed
// first, which means that a line holding nothing but a stamp has lost the final space the shape
// asks for and is returned with its stamp.
std::string withoutTimeStamp(std::string_view line) {
  std::string_view text = base::trim(line);
  // "YYYY-MM-DD HH:MM:SS ": digits everywhere but these places.
  constexpr std::string_view shape = "0000-00-00 00:00:00 ";
  // The length is tested first because the loop below indexes the text by the shape's positions.
  bool stamped = text.size() >= shape.size();
  for (std::size_t i = 0; stamped && i < shape.size(); ++i) {
    stamped = shape[i] == '0' ? base::isAsciiDigit(text[i]) : text[i] == shape[i];
  }
  if (stamped) text.remove_prefix(shape.size());
  return std::string(text);
}

// The id becomes a file name, "<id>.log", in the sessions folder, so path separators are refused
// along with the empty id, "." and "..": "a/b" fails at the slash.
bool safeSessionId(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || base::isAsciiDigit(c) ||
                    c == '_' || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

void PermissionAsk::answer(const std::string& optionId) {
  // The first answer counts; later calls find the function gone and do nothing.
  if (!_answered) return;
  // The function is moved out before it runs because it may drop the last reference to this
  // object: the one made in onPermission() resets _ask. After the call no member may be touched.
  auto answered = std::exchange(_answered, nullptr);
  answered(optionId);
}

// One running prompt turn.
struct AgentChat::Turn {
  std::string id;
  // The index in _items of the first item after the person's message; keep() stores from here to
  // the end.
  std::size_t replyFrom = 0;
  // Compared with _process to see whether the agent was stopped or replaced during the turn. It is
  // not dereferenced, as the process may be gone by then.
  const AgentProcess* process = nullptr;
  std::function<void()> done;
};

// Loads the settings and the stored talk only; no process runs until start() is called.
AgentChat::AgentChat(AppStore& store, base::RunLoop& loop, SecretStore& secrets,
                     AgentChatOptions options)
    : _store(store),
      _loop(loop),
      _secrets(secrets),
      _credentials(secrets),
      _options(std::move(options)),
      _settings(AgentSettings::load(_options.places)) {
  loadEarlier();
}

AgentChat::~AgentChat() {
  *_alive = false;
  if (_logTimer != 0) _loop.cancel(_logTimer);
  // Gives the agent's open request an answer while the process is still held by this object.
  if (_ask) _ask->answer("deny");
}

AgentChat::ListenerId AgentChat::listen(std::function<void()> listener) {
  const ListenerId id = _nextListener++;
  _listeners.emplace(id, std::move(listener));
  return id;
}

void AgentChat::unlisten(ListenerId id) { _listeners.erase(id); }

// Works on a list of ids taken beforehand, so a listener added during the round is first told in
// the next one. Each id is looked up again because an earlier listener may have removed it, and
// the weak pointer ends the round if a listener destroyed the chat.
void AgentChat::notify() {
  // A listener may unlisten others (or itself) while being told.
  std::vector<ListenerId> ids;
  for (const auto& [id, listener] : _listeners) ids.push_back(id);
  std::weak_ptr<bool> alive = _alive;
  for (ListenerId id : ids) {
    if (alive.expired()) return;
    auto found = _listeners.find(id);
    if (found != _listeners.end()) {
      // Called through a copy, since a listener that unlistens itself erases the stored function
      // while it is still running.
      auto listener = found->second;
      listener();
    }
  }
}

bool AgentChat::running() const {
  return _process && !_process->client().closed() && _sessionId.has_value();
}

// A process without a session counts as Starting, and so does one whose client has closed but
// whose onExit() has not run yet.
AgentState AgentChat::state() const {
  if (running()) return _busy ? AgentState::Thinking : AgentState::Ready;
  return _process ? AgentState::Starting : AgentState::NotStarted;
}

std::string AgentChat::stateLabel() const {
  switch (state()) {
    case AgentState::NotStarted:
      return "not started";
    case AgentState::Starting:
      return "starting";
    case AgentState::Ready:
      return "ready";
    case AgentState::Thinking:
      return "thinking";
  }
  return {};
}

std::string AgentChat::lastLog() const {
  return _log.empty() ? std::string() : withoutTimeStamp(_log.back());
}

std::int64_t AgentChat::agentPid() const { return _process ? _process->pid() : 0; }

void AgentChat::prefill(const std::string& text) {
  _draft = text;
  notify();
}

void AgentChat::addLog(const std::string& line) {
  _log.push_back(withoutColours(line));
  // Drops the oldest lines, so the newest kMaxLog remain.
  if (_log.size() > kMaxLog) _log.erase(_log.begin(), _log.end() - kMaxLog);
  notify();
}

// Does not tell the listeners; the caller calls notify() once its other changes are made.
void AgentChat::note(std::string text) {
  _items.push_back(ChatItem{ChatItemKind::note, std::move(text)});
}

void AgentChat::loadEarlier() {
  std::vector<Message> history;
  try {
    history = _store.messaging().chatHistory();
  } catch (...) {
    // A history that cannot be read leaves the chat without earlier items rather than making the
    // constructor fail.
    return;
  }
  if (history.empty()) return;
  for (const Message& message : history) {
    if (actorKind(message.sender) != ActorKind::Agent) {
      _items.push_back(ChatItem{ChatItemKind::user, message.body});
      continue;
    }
    const Json& data = message.data;
    bool hadNote = false;
    const Json* parts = data.is_object() && data.contains("parts") ? &data.at("parts")
                                                                   : static_cast<Json*>(nullptr);
    // The parts give back the order of text, tool calls and notes. Without a non-empty array of
    // them the body stands as a single agent item, and an empty body adds nothing.
    if (parts != nullptr && parts->is_array() && !parts->empty()) {
      for (const Json& part : *parts) {
        if (!part.is_object()) continue;
        const ChatItemKind kind = partKind(member(part, "kind").value_or(""));
        const std::string text = member(part, "text").value_or("");
        if (kind == ChatItemKind::tool) {
          ChatItem item{ChatItemKind::tool, text};
          item.title = member(part, "title").value_or("tool");
          item.status = member(part, "status").value_or("completed");
          _items.push_back(std::move(item));
        } else if (kind == ChatItemKind::note) {
          hadNote = true;
          note(text);
        } else {
          _items.push_back(ChatItem{ChatItemKind::agent, text});
        }
      }
    } else if (!message.body.empty()) {
      _items.push_back(ChatItem{ChatItemKind::agent, message.body});
    }
    // A note among the parts normally tells how the turn ended already, so the stored stop word is
    // spelled out only when there was none.
    if (data.is_object() && data.contains("stop") && data.at("stop").is_string() && !hadNote) {
      note("turn ended: " + data.at("stop").get<std::string>());
    }
  }
  // Besides marking the boundary, this note is the last item, so the first chunk of a new reply
  // cannot be appended to an old agent text in onUpdate().
  ChatItem divider{ChatItemKind::note, kEarlier};
  divider.earlier = true;
  _items.push_back(std::move(divider));
}

// The work is always deferred: it is posted to the loop, or runs once stop() has closed the
// process in use. The caller therefore gets control back before any of it happens.
void AgentChat::start(std::function<void()> done) {
  std::weak_ptr<bool> alive = _alive;
  auto begin = [this, alive, done = std::move(done)]() mutable {
    if (alive.expired()) return;
    // Each start takes a new number, and stop() raises it as well. A callback holding an older
    // number returns at once, without running its `done`, so an overtaken start cannot launch a
    // second process.
    const std::uint64_t epoch = ++_epoch;
    _error.reset();
    notify();
    try {
      const fs::path agentDir = fs::path(_store.folder()) / "agent";
      fs::create_directories(agentDir);
      // The brief and the home folder have to be in place before launch(), which uses this folder
      // as the process's working folder and the home below as KAVRIK_HOME. A failed write ends the
      // start.
      if (auto wrote = base::writeFileAtomic(agentDir / "AGENTS.md", agentBrief()); !wrote) {
        throw std::runtime_error(wrote.error().message);
      }
      auto home = writeKavrikHome(_options.places.root / "kavrik_home", _settings.model,
                                  defaultKavrikConfig(_options.places.env));
      if (!home) throw std::runtime_error(home.error().message);
    } catch (const std::exception& e) {
      return failStart(e.what(), epoch, done);
    }
    _credentials.modelServerApiKey(
        _settings.backend, [this, alive, epoch, done](std::string key) mutable {
          if (alive.expired() || epoch != _epoch) return;
          // Without a key there is nothing to check, so the agent is launched directly and
          // launch() removes the key variable from its environment.
          if (key.empty()) return launch(epoch, key, std::move(done));
          apiKeyProblem(
              _loop, commandLine(_settings.kavrik), _options.places,
              [this, alive, epoch, key, done](std::optional<std::string> problem) mutable {
                if (alive.expired() || epoch != _epoch) return;
                if (problem) return failStart("AcpError: " + *problem, epoch, done);
                launch(epoch, key, std::move(done));
              },
              _options.versionLimit);
        });
  };
  if (_process) {
    stop(std::move(begin));
  } else {
    _loop.post(std::move(begin));
  }
}

void AgentChat::failStart(const std::string& text, std::uint64_t epoch,
                          const std::function<void()>& done) {
  if (epoch != _epoch) return;
  // Set before stop(), which leaves _error alone and tells the listeners. As stop() also takes
  // _process away, a later exit of that process is ignored by onExit() and cannot replace this
  // text.
  _error = kStartFailed + text;
  std::weak_ptr<bool> alive = _alive;
  stop([this, alive, done] {
    if (alive.expired()) return;
    notify();
    if (done) done();
  });
}

void AgentChat::launch(std::uint64_t epoch, const std::string& key, std::function<void()> done) {
  const std::vector<std::string> agentWords = commandLine(_settings.kavrik);
  const std::vector<std::string> serverWords = commandLine(_settings.server);
  if (agentWords.empty()) return failStart("no agent program is set", epoch, done);
  // Only openSession() uses the server command, but it takes the first word without a test, so an
  // empty one is turned away here, before a process is started.
  if (serverWords.empty()) return failStart("no MCP server command is set", epoch, done);
  AgentLaunch what;
  what.program = agentWords.front();
  what.arguments.assign(agentWords.begin() + 1, agentWords.end());
  // The settings' arguments follow those written in the agent command itself: for a command "a b"
  // the program is "a", and its arguments are "b" and then these.
  for (std::string& word : acpArguments(_settings, _settings.model, true)) {
    what.arguments.push_back(std::move(word));
  }
  what.environment = _options.environment.value_or(currentEnvironment());
  const fs::path home = _options.places.root / "kavrik_home";
  what.environment["KAVRIK_HOME"] = home.string();
  what.environment["KAVRIK_HOST_TOOL_CAP"] = std::to_string(hostToolCap(_settings.groups));
  if (!key.empty()) {
    what.environment["KAVRIK_API_KEY"] = key;
  } else {
    // Removed rather than left alone, since the environment copied above may carry a key of its
    // own that the settings did not supply.
    what.environment.erase("KAVRIK_API_KEY");
  }
  what.workingFolder = fs::path(_store.folder()) / "agent";

  std::weak_ptr<bool> alive = _alive;
  auto started = AgentProcess::start(
      _loop, what,
      [this, alive](const std::string& line) {
        if (!alive.expired()) addLog(line);
      },
      _options.process);
  if (!started) return failStart(started.error().message, epoch, done);
  _process = std::shared_ptr<AgentProcess>(std::move(*started));
  const AgentProcess* process = _process.get();
  AcpClient& client = _process->client();
  // The pointer serves as an identity: onExit() ignores a process that is no longer the current
  // one.
  client.onExit = [this, alive, process] {
    if (!alive.expired()) onExit(process);
  };
  client.onUpdate = [this, alive](const AcpUpdate& update) {
    if (!alive.expired()) onUpdate(update);
  };
  client.onPermission = [this, alive](const AcpPermissionAsk& asked, AcpClient::Respond respond) {
    // The agent's request is answered even when the chat is gone, so it does not stay open.
    if (alive.expired()) return respond(Json::object());
    onPermission(asked, std::move(respond));
  };
  notify();
  // The file capabilities are declared false because this client does not read or write files for
  // the agent. The session is asked for only after this request has succeeded.
  client.request(
      "initialize",
      Json{{"protocolVersion", 1},
           {"clientCapabilities", {{"fs", {{"readTextFile", false}, {"writeTextFile", false}}}}}},
      _options.initializeLimit, [this, alive, epoch, done](AcpResult answer) mutable {
        if (alive.expired() || epoch != _epoch) return;
        if (!answer) return failStart(answer.error().text(), epoch, done);
        openSession(epoch, std::move(done));
      });
}

void AgentChat::openSession(std::uint64_t epoch, std::function<void()> done) {
  const std::vector<std::string> serverWords = commandLine(_settings.server);
  const std::string agentDir = (fs::path(_store.folder()) / "agent").string();
  Json args = Json::array();
  for (std::size_t i = 1; i < serverWords.size(); ++i) args.push_back(serverWords[i]);
  for (const std::string& word :
       {std::string("--app"), _store.folder(), std::string("--groups"), _settings.groups}) {
    args.push_back(word);
  }
  Json server{{"name", "corvanta"},
              {"command", serverWords.front()},
              {"args", std::move(args)},
              {"env", Json::array()}};
  std::weak_ptr<bool> alive = _alive;
  _process->client().request(
      "session/new", Json{{"cwd", agentDir}, {"mcpServers", Json::array({std::move(server)})}},
      _options.sessionLimit, [this, alive, epoch, done](AcpResult answer) {
        if (alive.expired() || epoch != _epoch) return;
        if (!answer) return failStart(answer.error().text(), epoch, done);
        const std::optional<std::string> id = member(*answer, "sessionId");
        if (!id) return failStart("AcpError: session/new gave no sessionId", epoch, done);
        try {
          // Closes turns still open in the app's record. It comes before _sessionId is set because
          // send() needs a session, so no turn of the new session can be among them; if it throws,
          // the whole start fails.
          _store.app().closeOpenTurns();
        } catch (const std::exception& e) {
          return failStart(e.what(), epoch, done);
        }
        _sessionId = *id;
        // An id that cannot serve as a file name only means that its log is not followed; the
        // session itself is used all the same.
        if (safeSessionId(*id)) {
          followLog((_options.places.root / "kavrik_home" / "sessions" / (*id + ".log")).string());
        }
        note(_settings.model + " is ready. Describe the app, or what to change.");
        notify();
        if (done) done();
      });
}

void AgentChat::onExit(const AgentProcess* process) {
  if (_process.get() != process) return;
  _sessionId.reset();
  _busy = false;
  // An error already on show, such as that of a failed turn, says more than this general one and
  // is kept.
  if (!_error) _error = "the agent stopped";
  release(std::exchange(_process, nullptr));
  notify();
}

void AgentChat::release(std::shared_ptr<AgentProcess> process) {
  if (!process) return;
  // Never destroyed inside one of its own callbacks.
  _loop.post([process] {});
}

// Nothing is sent without a session, during a running turn or for blank text; `done` is still
// posted then, so a caller waiting for it is not left hanging. Otherwise one turn runs at a time,
// guarded by _busy until finishTurn() or stop() clears it.
void AgentChat::send(const std::string& text, std::function<void()> done) {
  const std::string trimmed(base::trim(text));
  if (!_process || !_sessionId || _busy || trimmed.empty()) {
    if (done) _loop.post(std::move(done));
    return;
  }
  _items.push_back(ChatItem{ChatItemKind::user, trimmed});
  _busy = true;
  _error.reset();
  notify();

  auto turn = std::make_shared<Turn>();
  turn->process = _process.get();
  turn->done = std::move(done);
  std::string prompt = trimmed;
  try {
    CorvantaApp& app = _store.app();
    if (!_store.model().entities.empty()) {
      // The outline goes only to the agent; the chat item, the turn's record and the stored
      // message keep the person's words alone. An app without entities sends no outline.
      prompt = "The app so far:\n" + app.outline() + "\n\n" + trimmed;
    }
    turn->id = app.beginTurn(_settings.model, trimmed, _sessionId);
  } catch (const std::exception& e) {
    // No turn was begun, so the chat is freed for another try. The person's message stays among
    // the items.
    _busy = false;
    _error = "The turn failed: " + std::string(e.what()) + ". The log has the details.";
    notify();
    if (turn->done) _loop.post(std::move(turn->done));
    return;
  }
  try {
    _store.messaging().chatSaid(turn->id, trimmed);
  } catch (const std::exception& e) {
    addLog(kKeepFailed + std::string(e.what()));
  }
  // Taken after the person's item was added: if that item has index 5, the reply starts at 6 and
  // the message is not stored again as part of it.
  turn->replyFrom = _items.size();
  _store.changed();

  std::weak_ptr<bool> alive = _alive;
  // Copied because stop() clears _sessionId, possibly before the answer comes.
  const std::string session = *_sessionId;
  _process->client().request(
      "session/prompt",
      Json{{"sessionId", session}, {"prompt", Json::array({{{"type", "text"}, {"text", prompt}}})}},
      _options.promptLimit, [this, alive, turn, session](AcpResult answer) {
        if (alive.expired()) return;
        Word<TurnStop> stop = TurnStop::EndTurn;
        if (answer) {
          stop = readTurnStop(*answer);
          if (stop == TurnStop::EndTurn) {
            // A turn that ends normally on a tool call, or with no reply at all, gets a closing
            // line. This and the notes below are added before finishTurn(), so keep() stores them
            // with the reply.
            if (_items.empty() || _items.back().kind != ChatItemKind::agent) note(kNoClosingWord);
          } else {
            note("turn ended: " + stop.str());
          }
        } else if (answer.error().kind == AcpErrorKind::timedOut) {
          if (_process.get() == turn->process) {
            _process->client().notify(Json{{"sessionId", session}});
          }
          note("turn timed out after 15 minutes and was cancelled");
          stop = TurnStop::Timeout;
        } else {
          stop = TurnStop::Failed;
          // A turn the person stopped ends without an error banner.
          if (_process.get() == turn->process) {
            _error = "The turn failed: " + answer.error().message + ". The log has the details.";
          }
        }
        finishTurn(turn, stop);
      });
}

// Stores the reply, closes the turn's record and then tells the listeners. Each storing step
// catches its own failure, so the turn still ends on screen when one of them fails.
void AgentChat::finishTurn(const std::shared_ptr<Turn>& turn, const Word<TurnStop>& stop) {
  keep(turn->id, turn->replyFrom, stop);
  try {
    _store.app().endTurn(turn->id, stop.str());
  } catch (const std::exception& e) {
    addLog(kKeepFailed + std::string(e.what()));
  }
  // After a restart _busy may belong to a turn of the new process, which a late answer from the
  // old one must not clear.
  if (_process.get() == turn->process) _busy = false;
  _store.changed();
  notify();
  if (turn->done) turn->done();
}

// Writes the turn in two forms: `parts` holds every item in order for loadEarlier(), while `reply`
// joins the agent's texts alone with blank lines. "Planning.", a tool call and "Done." give three
// parts and the reply "Planning.\n\nDone.". Tool output is shortened to kStoredToolText
// characters; tool call ids are not kept.
void AgentChat::keep(const std::string& turnId, std::size_t from, const Word<TurnStop>& stop) {
  Json parts = Json::array();
  std::string reply;
  for (std::size_t i = std::min(from, _items.size()); i < _items.size(); ++i) {
    const ChatItem& item = _items[i];
    Json part{{"kind", kindText(item.kind)}};
    if (!item.text.empty()) {
      part["text"] =
          item.kind == ChatItemKind::tool ? cutText(item.text, kStoredToolText) : item.text;
    }
    if (item.title) part["title"] = *item.title;
    if (item.status) part["status"] = *item.status;
    parts.push_back(std::move(part));
    const std::string_view said = base::trim(item.text);
    if (item.kind == ChatItemKind::agent && !said.empty()) {
      if (!reply.empty()) reply += "\n\n";
      reply += said;
    }
  }
  try {
    _store.messaging().chatReplied(turnId, reply, parts, stop.text());
  } catch (const std::exception& e) {
    addLog(kKeepFailed + std::string(e.what()));
  }
}

void AgentChat::onUpdate(const AcpUpdate& update) {
  switch (update.kind) {
    case AcpUpdateKind::AgentMessageChunk:
      if (!update.text) return;
      // Chunks are pieces of one text and are joined without a separator. A tool call or note in
      // between makes the next chunk start a new item, which keeps the order in which things
      // happened.
      if (!_items.empty() && _items.back().kind == ChatItemKind::agent) {
        _items.back().text += *update.text;
      } else {
        _items.push_back(ChatItem{ChatItemKind::agent, *update.text});
      }
      break;
    case AcpUpdateKind::ToolCall: {
      ChatItem item{ChatItemKind::tool, ""};
      item.title = update.title.value_or(update.toolCallId.value_or("tool"));
      item.status = update.status.value_or("pending");
      item.toolCallId = update.toolCallId.value_or("");
      _items.push_back(std::move(item));
      break;
    }
    case AcpUpdateKind::ToolCallUpdate: {
      const std::string id = update.toolCallId.value_or("");
      // Searches from the newest item, where the running call usually is. An update for a call
      // that is not found is dropped without telling the listeners.
      auto found = std::find_if(_items.rbegin(), _items.rend(), [&](const ChatItem& item) {
        return item.kind == ChatItemKind::tool && item.toolCallId == id;
      });
      if (found == _items.rend()) return;
      // Only the members the update carries are replaced, so a bare status change keeps the title
      // and text; new content replaces the old text and is not added to it.
      if (update.status) found->status = *update.status;
      if (update.title) found->title = *update.title;
      if (update.content) found->text = *update.content;
      const ToolCallStatus status = found->toolStatus();
      // The tools work on this app's folder through the MCP server, so a finished call may have
      // altered the app. A failed one counts too, as it may have got part of the way.
      if (status == ToolCallStatus::Completed || status == ToolCallStatus::Failed) _store.changed();
      break;
    }
    case AcpUpdateKind::Notice:
    case AcpUpdateKind::Unknown:
      return;
  }
  notify();
}

void AgentChat::onPermission(const AcpPermissionAsk& asked, AcpClient::Respond respond) {
  // With no option to choose from, the person could never answer, so the request is cancelled at
  // once.
  if (asked.options.empty()) return respond(acpPermissionCancelled());
  std::weak_ptr<bool> alive = _alive;
  auto ask = std::make_shared<PermissionAsk>(asked.title.value_or("The agent asks for permission"),
                                             asked.options,
                                             [this, alive, respond](const std::string& chosen) {
                                               // Responds before looking at the chat, so the agent
                                               // gets the answer even if the chat has been
                                               // destroyed meanwhile.
                                               respond(acpPermissionSelected(chosen));
                                               if (alive.expired()) return;
                                               _ask.reset();
                                               notify();
                                             });
  _ask = ask;
  notify();
}

void AgentChat::cancel() {
  // Only a running turn can be cancelled. _busy stays set afterwards: the turn ends when the
  // answer to session/prompt arrives, and until then send() refuses new text.
  if (!_process || !_sessionId || !_busy) return;
  _process->client().notify(Json{{"sessionId", *_sessionId}});
  note("cancel requested");
  notify();
}

void AgentChat::stop(std::function<void()> done) {
  // Makes the callbacks of a start still under way fall away, including when no process exists
  // yet.
  ++_epoch;
  if (_logTimer != 0) _loop.cancel(_logTimer);
  _logTimer = 0;
  std::shared_ptr<AgentProcess> taken = std::exchange(_process, nullptr);
  _sessionId.reset();
  _busy = false;
  // Answered before close(), while the process that asked is still held in `taken`. The session
  // and the busy flag are already cleared, so listeners told by the answer see the stopped state.
  if (auto ask = std::exchange(_ask, nullptr)) ask->answer("deny");
  std::weak_ptr<bool> alive = _alive;
  if (!taken) {
    notify();
    if (done) _loop.post(std::move(done));
    return;
  }
  // Keeps the process alive until its closing is reported, since _process no longer holds it. The
  // raw pointer below only finds this entry again.
  _closing.push_back(taken);
  notify();
  AgentProcess* raw = taken.get();
  taken->close([this, alive, raw, done = std::move(done)] {
    // Runs inside the process's own callback: it goes later.
    _loop.post([this, alive, raw, done] {
      if (alive.expired()) return;
      std::erase_if(_closing, [raw](const auto& p) { return p.get() == raw; });
      notify();
      if (done) done();
    });
  });
}

void AgentChat::dispose() {
  // Comes before the listeners are cleared, so they still hear of the stop; what the closing
  // process reports later reaches none of them.
  stop();
  _listeners.clear();
}

void AgentChat::followLog(const std::string& path) {
  if (_logTimer != 0) _loop.cancel(_logTimer);
  _logPath = path;
  // Starts at the beginning of the file, so lines written before the first tick are shown as well.
  _logPosition = 0;
  _logPartial.clear();
  std::weak_ptr<bool> alive = _alive;
  _logTimer = _loop.startRepeating(_options.logInterval, [this, alive] {
    if (!alive.expired()) readLog();
  });
}

void AgentChat::readLog() {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(_logPath, error);
  // The agent may not have created the log yet; the repeating timer tries again.
  if (error) return;
  // A file shorter than what was already read has been cut or replaced, so reading starts over
  // from its beginning.
  if (size < _logPosition) _logPosition = 0;
  if (size == _logPosition) return;
  std::ifstream file(_logPath, std::ios::binary);
  if (!file) return;
  file.seekg(static_cast<std::streamoff>(_logPosition));
  std::string bytes(size - _logPosition, '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A read may return fewer bytes than the size promised. The position advances only by what came,
  // and the rest is read at the next tick.
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  _logPosition += bytes.size();
  std::string text = _logPartial + base::repairUtf8(bytes);
  std::size_t at = 0;
  std::vector<std::string> lines;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at));
  }
  // An unfinished last line waits for its end: "one\ntw" logs "one" and keeps "tw", and a
  // following "o\n" completes "two". It is set before the loop below because addLog() runs the
  // listeners.
  _logPartial = text.substr(at);
  for (const std::string& line : lines) {
    if (!base::trim(line).empty()) addLog(line);
  }
}

}  // namespace corvanta
