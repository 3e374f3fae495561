#pragma once
// ProcessView: what the automation screens ask of the running automation
// process: live lists of runs (given again only when they change), answers
// to its questions, why a run failed, the names of the workflows it runs
// and its problems. The screens reach the process only through this face;
// the real one wraps the store's CorvProcess, and tests give a fake.
//
// ProcessSource answers which process is running now: StoreProcess follows
// the store's own, a test gives its fake (or none).
//
// Threading: the GUI thread, which drives the store's run loop. Answers
// arrive there, never before the call that asks has returned unless the
// process answers at once.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/result.h"
#include "corvanta_core/messaging/message.h"
#include "corvanta_core/model.h"
#include "corvanta_core/store/app_store.h"
#include "stenza/broadcast.h"
#include "stenza/parked_status.h"
#include "stenza/workflow_status.h"

namespace corvanta {

class CorvProcess;

// One node a run is parked on.
struct ParkedWait {
  std::string nodeId;
  // Such as "WAIT_FOR_EVENT".
  std::string nodeType;
  // Such as "approval" or "wait".
  std::string kind;
  base::WallTime since;
  std::optional<base::WallTime> until;

  // The kind read as a kind; other for a word a host's executor chose.
  stenza::ParkedKind parkedKind() const { return stenza::parkedKindByName(kind); }
  bool operator==(const ParkedWait&) const = default;
};

// One run as the lists show it.
struct RunSummary {
  std::string id;
  std::string definitionId;
  stenza::WorkflowStatus status = stenza::WorkflowStatus::running;
  std::vector<ParkedWait> parked;
  std::optional<std::string> correlationKey;
  base::WallTime startedAt;
  std::optional<base::WallTime> completedAt;
  std::optional<std::string> errorMessage;
  bool operator==(const RunSummary&) const = default;
};

using Runs = std::vector<RunSummary>;
using RunsListener = std::function<void(const Runs&)>;
// How a question was answered: none when the process took it, else the
// text for the person; an error when the answer failed (a busy database).
using AnswerOutcome = base::Result<std::optional<std::string>>;

class ProcessView {
 public:
  virtual ~ProcessView() = default;

  // Live lists of runs, newest first: the listener hears the list now and
  // again whenever it changes, until the subscription goes.
  virtual stenza::Subscription watchAllRuns(RunsListener listener) = 0;
  virtual stenza::Subscription watchAutomationRuns(const Automation& automation,
                                                   RunsListener listener) = 0;
  virtual stenza::Subscription watchRuns(const std::string& entity, std::int64_t record,
                                         RunsListener listener) = 0;
  // The newest 200 failed runs of every workflow.
  virtual stenza::Subscription watchFailedRuns(RunsListener listener) = 0;

  // Answers the question message (approved or refused, with the values of
  // the fields it asks for); `done` runs once with the outcome.
  virtual void respond(const std::string& messageId, bool approved, const base::Json& values,
                       std::function<void(AnswerOutcome)> done) = 0;
  // `done` runs once the run has ended, with its error message (none when
  // it did not fail).
  virtual void whyFailed(const std::string& runId,
                         std::function<void(std::optional<std::string>)> done) = 0;
  // Each ask step's question in the run with its answer, in step order.
  virtual std::vector<std::pair<Message, std::optional<Message>>> asksOf(
      const Automation& automation, const std::string& runId) = 0;

  // "<entity>.<automation>" of the automation the workflow serves.
  virtual std::optional<std::string> automationOf(const std::string& workflowId) = 0;
  virtual std::optional<std::string> workflowIdOf(const Automation& automation) = 0;
  // The registered workflow's name ("cv_<automation id>" for an
  // automation's), none for an unknown id.
  virtual std::optional<std::string> workflowNameOf(const std::string& workflowId) = 0;
  // The latest problems, oldest first.
  virtual std::vector<std::string> problems() = 0;
  // Whether the automations wait for an import that holds the app's writer
  // (they do what came due once it has ended); the process tells the store
  // when this changes.
  virtual bool waitingForImport() = 0;
};

// The view of a running CorvProcess, which must outlive it.
std::unique_ptr<ProcessView> viewOf(CorvProcess& process);

// Which automation process runs now.
class ProcessSource {
 public:
  virtual ~ProcessSource() = default;
  // The running process, or null when none runs. The view lives until the
  // process changes.
  virtual ProcessView* current() = 0;
};

// The store's own process: its CorvProcess while one runs.
class StoreProcess final : public ProcessSource {
 public:
  // The store must outlive this object.
  explicit StoreProcess(AppStore& store) : _store(store) {}
  ProcessView* current() override;

 private:
  AppStore& _store;
  AutomationProcess* _wrapped = nullptr;
  std::unique_ptr<ProcessView> _view;
};

}  // namespace corvanta
