#pragma once
// The application's node executors: the seven node types that automation
// workflows use besides the runtime's own. They check a condition on the
// record a run is about (RECORD_CHECK), change it (RECORD_UPDATE), create a
// record of another entity (RECORD_CREATE), post a notice or a mail copy
// (NOTIFY), put a question to the person (RECORD_TEXT), wait until a time a
// formula gives (RECORD_WAIT), and start an automation's workflow for every
// record that qualifies when its schedule fires (AUTOMATION_TICK).
//
// Every executor works on the open application through its CorvantaApp and
// writes as the automation's actor. What a step did is kept in app.db, so a
// node visit that the runtime executes again after a restart does it once:
// an update or a create runs once per visit id (CorvantaApp::once, in one
// write transaction with its record change), a notice is keyed by the visit
// id and a question by askKey().
//
// A run started for a record event that automations made carries the
// event's depth in its input "depth" (none: 0) and writes its own events one
// deeper (its ChainPlace below). A run at kMaxAutomationChain or deeper does nothing: each of its
// steps fails with kind limitExceeded and chainRefusal(), so automations that
// set each other off (or one that changes what sets it off again) stop there,
// and the run views say why.
//
// Its events also carry the run's chain: everything one change by a person,
// a schedule or the agent set off, directly or not. The chain is the run's
// input "chain"; without one, a run for a record event begins the chain
// "evt-" + the event's seq, and any other run (a schedule's) the chain
// "run-" + its instance id. The process counts the runs of each chain; a run
// it gives an input "chainRun" past kMaxChainRuns fails each step with
// chainBudgetRefusal(), so automations that set off more than one other each
// time stop long before the depth does.
//
// Failures come back as the node's failure: a refused record (RecordError,
// a refused value) with kind denied, a formula that does not compile
// (FormulaError) with kind invalidConfig; anything else is thrown to the
// runtime, which fails the node with kind internal.
//
// Threading: executors run on the application's run loop, called by the
// runtime; the engine must outlive them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "stenza/node_executor.h"

namespace corvanta {

// Starts one run of the named workflow (an earlier run with the same
// idempotency key is kept and nothing new starts). A start refused because
// the definition is invalid or retired is absorbed by the starter; any other
// failure is thrown.
using RunStarter =
    std::function<void(const std::string& workflow, const base::Json& inputs,
                       const std::string& correlationKey, const std::string& idempotencyKey)>;
// Gives the run starter at the time of use: the process that owns it is made
// only after the runtime has booted with these executors.
using RunStarterSource = std::function<RunStarter()>;
// Tells the process that an automation wrote to the application.
using WroteNotifier = std::function<void()>;

// How many automations in a row one change may set off.
constexpr std::int64_t kMaxAutomationChain = 16;
// How many runs of automations one change may set off in all.
constexpr std::int64_t kMaxChainRuns = 100;
// Why a chain stops: too many automations in a row, or too many runs.
enum class ChainStop { depth, runs };
// The reason in the words the inbox shows after an automation's name.
std::string chainStopReason(ChainStop stop);
// The failure of every step of a run that would go past the depth, and of
// one past the runs: "Not run: " and the reason.
std::string chainRefusal();
std::string chainBudgetRefusal();
// The chain of a record event: the one it carries, or, for an event that
// carries none, the chain it begins, "evt-" + its seq.
std::string eventChain(const std::string& chain, std::int64_t seq);

// Where a run stands in its chain: what the process gives it and what its
// steps check, carried in the run's inputs. placeOfRun() and runInputs()
// are the one reading and writing of the inputs' keys "depth" (absent for
// 0), "chain" (absent for the chain its event begins), "seq" and
// "chainRun" (present past the budget only), as stored runs hold them.
struct ChainPlace {
  // How many automations in a row led to the run's event.
  std::int64_t depth = 0;
  // The chain the run belongs to.
  std::string chain;
  // The run's number among the runs of its chain; 0 when not counted.
  std::int64_t run = 0;
  bool operator==(const ChainPlace&) const = default;
};
// The place of the run-th run that the event's chain is given for it.
ChainPlace placeOfEvent(const RecordEvent& event, std::int64_t run);
// The inputs of that run: "record", "entity", "event", "seq" and the place.
base::Json runInputs(const RecordEvent& event, const ChainPlace& place);
// The place the run's inputs give; a run for no record event (a schedule's)
// without a chain begins "run-" + its instance id.
ChainPlace placeOfRun(const base::Json& inputs, const std::string& instanceId);
// The limit a run at the place would go past: the depth first, then the
// runs; none within both. The one check of the process and the executors.
std::optional<ChainStop> chainStop(const ChainPlace& place);
// The failure of every step of a run stopped so: chainRefusal() or
// chainBudgetRefusal().
std::string chainStopRefusal(ChainStop stop);

// "ask-" + instance id + "-" + node id: the message key of the question that
// a waiting node put to the person.
std::string askKey(const std::string& instanceId, const std::string& nodeId);

// The seven executors, in the order RECORD_CHECK, RECORD_UPDATE,
// RECORD_CREATE, NOTIFY, RECORD_TEXT, RECORD_WAIT, AUTOMATION_TICK. `app`
// must outlive them; `starter` and `wrote` are kept.
std::vector<stenza::NodeExecutorPtr> corvExecutors(CorvantaApp& app, RunStarterSource starter,
                                                   WroteNotifier wrote);

}  // namespace corvanta
