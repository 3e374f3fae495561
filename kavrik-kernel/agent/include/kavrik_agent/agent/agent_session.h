#pragma once
// AgentSession: one conversation of a front end with the agent (the command
// line's run and chat; the ACP agent's and the HTTP API's sessions). Opening
// one does the set-up every front end shares: the engine check, the agent
// built from the front end's settings, the policy's skills, the front end's
// event sink with the session log in front of it, and the set-up lines
// ("[decider] …", "[engine] …") handed to that sink. A turn then carries one
// user request through the turn loop on the calling thread (run_turn, send);
// a front end that must stay responsive meanwhile calls them on a turn
// thread of its own (turn_thread.h). interrupt() asks the running turn to
// stop after its current step; the turn loop then saves the session.
//
// Threading: use from one thread at a time, the one that runs the turn.
// The event sink is called only on the thread that runs the turn (set-up
// lines on the opening thread).
// interrupt(), clear_interrupt(), interrupted() and the cancel flag may be
// used from any thread at any time: they touch only the shared atomic flag.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "kavrik_agent/agent/agent.h"
#include "kavrik_agent/agent/run_steps.h"
#include "kavrik_agent/agent/turn_event.h"
#include "kavrik_conversation/chat/message.h"
#include "kavrik_conversation/config/config.h"
#include "kavrik_conversation/errors/kernel_error.h"
#include "kavrik_conversation/sessions/session_log.h"
#include "kavrik_conversation/text/env_lookup.h"
#include "kavrik_tools/tool_base/skill.h"

namespace kavrik {

// One turn of the turn loop (run_agent_turn's shape): the updated
// conversation or the loop's error. Front ends and tests may put another in
// its place.
using TurnRunner = std::function<tl::expected<std::vector<Message>, KernelError>(
    Agent& agent, std::vector<Message> conversation, const std::optional<std::string>& session,
    std::optional<double> time_budget_secs)>;

struct AgentSessionRequest {
  // The agent's settings, filled by the front end (model, work folder,
  // policy without its skills, the AGENT_* values).
  AgentEnvSettings settings;
  // The policy's built-in skills, installed as the agent's skills.
  std::vector<Skill> skills;
  // The session's name: its files and log in the sessions folder. None:
  // nothing is written under the sessions folder and no log is opened.
  std::optional<std::string> name;
  // Receives the set-up lines and every event of the session's turns; may
  // be empty (events are dropped).
  TurnEventSink sink;
  // The turn loop; empty: run_agent_turn.
  TurnRunner run_turn;
};

class AgentSession {
 public:
  AgentSession(const AgentSession&) = delete;
  AgentSession& operator=(const AgentSession&) = delete;
  ~AgentSession();

  // The set-up, in this order: the engine check (its warnings go to the
  // sink as lines; it never fails), the decider line's text (none for a
  // sandboxed child or a policy without the line), build_agent, the sink
  // and the skills installed, "[decider] <text>" and "[engine] <engine
  // line>" to the sink, and with a name the session log (AGENT_SESSION_LOG
  // may switch it off) put in front of the sink, the program's warnings
  // copied into it from then on. `logs` must outlive the session. Fails with build_agent's error;
  // the sink has then seen the engine check's warnings only.
  static tl::expected<std::unique_ptr<AgentSession>, KernelError> open(AgentSessionRequest request,
                                                                       const Config& config,
                                                                       const EnvLookup& env,
                                                                       SessionLogRegistry& logs);

  // The agent of one turn of a conversation that its front end keeps itself
  // (the ACP agent opens one for every prompt of a session): build_agent,
  // the sink and the skills installed, `name` as the turns' session name.
  // None of open()'s engine check, set-up lines, sweep of write leftovers or
  // session log: such a front end does those on its own terms, once per
  // conversation. Fails with build_agent's error.
  static tl::expected<std::unique_ptr<AgentSession>, KernelError> open_for_turn(
      AgentSessionRequest request, const Config& config, const EnvLookup& env);

  Agent& agent() { return agent_; }
  const std::optional<std::string>& name() const { return name_; }
  // <agent home>/sessions.
  const std::filesystem::path& sessions_folder() const { return sessions_folder_; }

  // The stop flag that the turns read (never null); a watcher or another
  // thread may hold a copy and set it.
  const CancelFlag& cancel_flag() const { return agent_.cancel; }
  // Asks the running turn, or the next one, to stop after its current step
  // (a release store). Any thread.
  void interrupt();
  // Clears the flag (a release store), so that an earlier interrupt does not
  // stop the next turn; front ends do this where a new request begins. Any
  // thread.
  void clear_interrupt();
  bool interrupted() const;

  // A new opening conversation: the system message built for `task` and a
  // user message holding it. The session's SessionStart hooks run with the
  // first call only.
  std::vector<Message> opening_messages(const std::string& task);
  // The stored conversation of the named session; none without a name, or
  // when it was never saved or cannot be read.
  std::optional<std::vector<Message>> stored_messages() const;

  const std::vector<Message>& conversation() const { return conversation_; }
  void set_conversation(std::vector<Message> conversation);
  // set_conversation for a chat: the named session's stored conversation
  // when there is one, else a new one of the system message alone (the
  // person's first message comes with the first turn).
  void set_chat_conversation();
  // set_conversation for the conversation a task runs over: one that only
  // opens (the system message and the task) starts the task afresh, so the
  // todo list an earlier task left in the state folder goes.
  void set_task_conversation(std::vector<Message> conversation);
  // Where the session keeps its own files (todo list, queued images,
  // backups, trash, fetched sources): the state folder of its settings,
  // else the work folder.
  std::filesystem::path state_folder() const;
  // Moves the conversation out, leaving the session's empty.
  std::vector<Message> take_conversation();

  // Runs one turn on the calling thread over the conversation, which must
  // end with the user's request, with `time_budget_secs` in place of the
  // agent's budget when given. Success: the conversation is the one the
  // loop returned. Failure: the loop's error; the conversation stays as it
  // was before the turn. The interrupt flag is left as it is.
  tl::expected<void, KernelError> run_turn(std::optional<double> time_budget_secs);

  // A task's turn, as run_task_session (task_run.h) and a task runtime
  // (make_task_runtime, session_runtime.h) carry it:
  // set_task_conversation, then run_turn with the chosen budget in place of
  // the agent's when there is one.
  tl::expected<void, KernelError> run_task(std::vector<Message> conversation,
                                           const std::optional<ChosenBudget>& budget);

  // Appends `message` as a user message, then run_turn. On failure the
  // user's message stays at the end of the conversation: a front end that
  // tries again calls run_turn, not send, or it sends the message twice.
  tl::expected<void, KernelError> send(std::string message, std::optional<double> time_budget_secs);

 private:
  AgentSession(Agent agent, std::optional<std::string> name, std::filesystem::path sessions_folder,
               EnvLookup env, TurnRunner run_turn);

  // The sink that the turns see: `sink` behind the session log, if open.
  void install_sink(TurnEventSink sink);

  Agent agent_;
  std::optional<std::string> name_;
  std::filesystem::path sessions_folder_;
  EnvLookup env_;
  TurnRunner run_turn_;
  std::shared_ptr<SessionLog> log_;
  // The front end's own sink, put behind the session log once it opens.
  TurnEventSink host_sink_;
  std::vector<Message> conversation_;
};

// The sink that hands each event to `log` first (trace lines as they are,
// errors as "[error] …") and then to `next`; `next` itself when there is no
// log.
TurnEventSink with_session_log(std::shared_ptr<SessionLog> log, TurnEventSink next);

}  // namespace kavrik
