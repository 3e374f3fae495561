#pragma once
// CorvProcess: runs the automations of one open application folder. It
// boots the workflow runtime in "<folder>/workflow" with the application's
// node executors, keeps the registered workflows in step with the model's
// automations (sync), turns pending record events into runs (drain), keeps
// the questions of waiting runs in the application's messages
// (settleAsks), answers them for the screens (respond, decide), forgets
// the events and chain counts no run reads any more (prune) and offers the
// run views the automation screens read.
//
// A step (sync when the model version changed, then drain, the visits
// deferred while an import held the app's writer, settleAsks and prune
// when due) runs first in start() and then once a second on the run loop,
// and waits, doing nothing, while an import holds the writer; steps never
// overlap, and a failed step leaves its text in problems() and the next one
// begins afresh. A step drains the pending record events 100 at a time, a
// batch ending early once its runs have taken kBatchTime, and gives the
// loop back between two batches, so a long queue of events or a chain of
// automations never holds up the application; the step ends when the
// queue is empty.
//
// Threading: use from the application's run loop, which (with its clock)
// must outlive the process, as must the engine.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/run_loop.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/messaging/message.h"
#include "corvanta_core/messaging/messaging.h"
#include "corvanta_core/model.h"
#include "corvanta_core/records/records.h"
#include "corvanta_core/store/automation_process.h"
#include "corvanta_process/executors.h"
#include "stenza/broadcast.h"
#include "stenza/instance_summaries.h"
#include "stenza/workflow_runtime.h"

namespace corvanta {

// One event of the wrote stream: automations wrote to the application.
struct AutomationsWrote {};

// How an answer to a question went: none when the run took it, else the
// text for the person; an error when answering failed (a busy database).
using Answered = base::Result<std::optional<std::string>>;

// What an approval's details say it is about: "<entity>/<record>
// <entity>.<automation>".
struct ApprovalAbout {
  std::string entity;
  std::int64_t record = 0;
  std::string automation;
};
// The details read as above (trimmed); none when they do not read so.
std::optional<ApprovalAbout> approvalAbout(const std::optional<std::string>& details);

class CorvProcess final : public AutomationProcess {
 public:
  static constexpr std::chrono::seconds kStepInterval{1};
  static constexpr std::size_t kMaxProblems = 20;
  static constexpr std::chrono::milliseconds kBatchTime{25};

  // Boots the runtime with the executors, runs a first step and starts the
  // step timer. Throws the boot's error unchanged (RuntimeDirectoryInUse
  // when another runtime holds the folder).
  static std::unique_ptr<CorvProcess> start(CorvantaApp& app, base::RunLoop& loop);
  ~CorvProcess() override;
  CorvProcess(const CorvProcess&) = delete;
  CorvProcess& operator=(const CorvProcess&) = delete;

  // Starts a step now, or, while a step runs, right after it.
  void step();
  // Whether a step is under way (waiting for its next batch of events).
  bool stepping() const { return _stepping; }
  // Whether the last step found an import holding the app's writer: the
  // automations wait for it (nothing they were due to do fails meanwhile),
  // and the first step after it does what came due, in order.
  bool waitingForImport() const { return _waitingForImport; }
  // Stops the timer, lets a running step end, shuts the runtime down and
  // closes the wrote stream. A second call does nothing.
  void close() override;
  void listenWrote(std::function<void()> listener) override;
  stenza::Broadcast<AutomationsWrote>& wrote() { return _wrote; }
  // The latest problems, oldest first, at most kMaxProblems.
  const std::vector<std::string>& problems() const { return _problems; }
  stenza::WorkflowRuntime& runtime() { return *_runtime; }

  // Registers the definitions whose text or status changed and retires the
  // workflows of removed automations.
  void sync();
  // Starts the runs of the pending record events, 100 at a time, and marks
  // them done, until none is pending; answers how many runs it started.
  std::int64_t drain();
  // One batch of drain(): answers the runs started and whether events were
  // pending.
  std::pair<std::int64_t, bool> drainBatch();
  // The automations the event starts, in the entity's order.
  std::vector<Automation> matching(const RecordEvent& event);
  // Posts questions for pending approvals and marks done the questions that
  // no run waits for any more.
  void settleAsks();
  // Forgets the record events handled more than kDoneEventsKept ago and,
  // while none is pending, the run counts of the chains that no run which
  // has not ended belongs to (CorvantaApp::pruneEvents); answers how many
  // rows went. A step does it at most once per kPruneInterval.
  std::int64_t prune();
  static constexpr std::chrono::hours kDoneEventsKept{24};
  static constexpr std::chrono::minutes kPruneInterval{10};

  // Answers a question for the person: `done` runs exactly once, with
  // nothing on success, a text to show, or the failure of a database call
  // on the way. The wait for the run to park at the question's node is a
  // chain of loop timers. Never throws; an exception of `done` itself is
  // passed on to the caller or, after a timer, to the loop.
  void respond(const std::string& messageId, bool approved, const base::Json& values,
               std::function<void(Answered)> done);
  // Decides an approval; true when it was still pending.
  bool decide(const std::string& approvalId, bool approved, const std::string& by);
  // Each ask step's question in the run with its answer, in step order.
  std::vector<std::pair<Message, std::optional<Message>>> asksOf(const Automation& automation,
                                                                 const std::string& instanceId);

  // Live lists of runs, newest first, given again only when they change.
  // A record's list (watchRuns) comes on a later turn of the loop, once per
  // turn however many writes the turn made.
  using RunsListener = std::function<void(const std::vector<stenza::WorkflowInstanceSummary>&)>;
  stenza::WatchHandle watchAllRuns(RunsListener listener);
  stenza::WatchHandle watchAutomationRuns(const Automation& automation, RunsListener listener);
  stenza::WatchHandle watchRuns(const std::string& entity, std::int64_t record,
                                RunsListener listener);
  std::optional<std::string> workflowIdOf(const Automation& automation) const;
  std::optional<std::string> workflowNameOf(const std::string& workflowId) const;
  // "<entity>.<automation>" of the automation the workflow serves.
  std::optional<std::string> automationOf(const std::string& workflowId) const;
  // Calls `done` with the run's error message (none for a run without one)
  // once it has ended.
  void whyFailed(const std::string& instanceId,
                 std::function<void(std::optional<std::string>)> done);

 private:
  // What the executors and pending timers reach the process through: the
  // process is made after the runtime boots, and goes before they do.
  struct Hook {
    CorvProcess* process = nullptr;
  };
  CorvProcess(CorvantaApp& app, base::RunLoop& loop,
              std::unique_ptr<stenza::WorkflowRuntime> runtime, std::shared_ptr<Hook> hook);

  void runStep();
  void continueStep();
  void endStep();
  void problem(const std::string& text);
  void startOne(const std::string& workflow, const base::Json& inputs,
                const std::string& correlationKey, const std::string& idempotencyKey);
  void notifyWrote();
  // A chain past one of its limits tells the person once per automation,
  // in a notice keyed by the chain and the automation.
  static std::string stopKey(const std::string& chain, const Automation& automation);
  bool stoppedBefore(const std::string& chain, const Automation& automation);
  void tellStopped(const RecordEvent& event, const std::string& chain, const Automation& automation,
                   ChainStop stop);
  // A run's status and the nodes it is parked at.
  struct RunWaits {
    stenza::WorkflowStatus status = stenza::WorkflowStatus::notStarted;
    std::set<std::string> parkedNodes;
  };
  std::map<std::string, RunWaits> runWaits(const std::vector<std::string>& instances);
  static bool stillAsks(const std::map<std::string, RunWaits>& runs, const std::string& instance,
                        const std::string& node);
  // The outcome of a question that an approval of its run decides, or of
  // one that cannot be answered; none when the answer waits for the run to
  // park at the question's node. Sets `question` to the message read.
  std::optional<Answered> answerApproval(const std::string& messageId, bool approved,
                                         std::optional<Message>& question);
  // Looks for the run parked at the question's node, again after a gap while
  // it is on its way, and answers there; `done` runs once, also when a look
  // fails.
  void lookForPark(const Message& question, bool approved, base::Json values, int looks,
                   std::function<void(Answered)> done);
  // One look: the outcome, or none when the run may still park there and
  // the looks have not run out.
  std::optional<Answered> lookOnce(const Message& question, bool approved, const base::Json& values,
                                   int looks);
  // Whether an open wait of a run takes answers to the message.
  bool answerAwaited(const std::string& repliedId);
  std::optional<std::string> answer(const Message& question, bool approved,
                                    const base::Json& values);

  CorvantaApp& _app;
  base::RunLoop& _loop;
  std::unique_ptr<stenza::WorkflowRuntime> _runtime;
  std::shared_ptr<Hook> _hook;
  Records _human;
  // The messages of automations: questions, answers and notices.
  Messaging _messaging;
  stenza::Broadcast<AutomationsWrote> _wrote;
  std::vector<stenza::Subscription> _listeners;
  std::optional<base::RunLoop::TimerId> _timer;
  std::optional<std::int64_t> _syncedVersion;
  std::optional<base::WallTime> _prunedAt;
  bool _stepping = false;
  bool _waitingForImport = false;
  int _stepsQueued = 0;
  bool _closed = false;
  std::vector<std::string> _problems;
  // Problems that are reported once only.
  std::set<std::string> _reported;
  // Workflow id -> "<entity>.<automation>", and -> workflow name.
  std::map<std::string, std::string> _automations;
  std::map<std::string, std::string> _names;
};

// Starts CorvProcess for the application store; a folder whose runtime is
// held by another process answers directoryInUse.
class CorvAutomationStarter final : public AutomationStarter {
 public:
  // The loop must outlive every process started.
  explicit CorvAutomationStarter(base::RunLoop& loop) : _loop(loop) {}
  void start(CorvantaApp& app, std::function<void(AutomationStartResult)> done) override;

 private:
  base::RunLoop& _loop;
};

}  // namespace corvanta
