// The answering side of automation questions: respond, decide and asksOf.

#include <chrono>
#include <exception>
#include <utility>

#include "base/exception_text.h"
#include "base/text_walk.h"
#include "corvanta_core/csv/csv_error.h"
#include "corvanta_core/messaging/messaging.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/records/record_error.h"
#include "corvanta_process/corv_process.h"
#include "corvanta_process/executors.h"
#include "plain_text.h"
#include "stenza/parked_signals.h"
#include "stenza/parked_status.h"

namespace corvanta {

using base::Json;

namespace {

// The first look is immediate, so 60 looks have 59 gaps of 50 ms between them: an answer waits
// just under 3 seconds before the person is told that the automation is busy.
constexpr int kParkLooks = 60;
constexpr std::chrono::milliseconds kParkLookGap{50};
constexpr const char* kNoLongerWaits = "the automation no longer waits for this answer";
constexpr const char* kStillBusy =
    "the automation is still busy and cannot take the answer yet; try again in a moment";
// Delivering the answer and checking for an open wait both use this name; with differing names the
// check would miss the wait that the delivery is meant for.
constexpr const char* kAnswerEvent = "corvanta.answer";

// A failed database call on the way to an answer, as its outcome.
Answered failedAnswer(const std::exception_ptr& error) {
  return base::fail("answer", base::exceptionText(error));
}

std::string fieldLabelOf(const Field& field) { return field.label.value_or(titleCase(field.name)); }

std::string joinedLabels(const std::vector<Field>& fields) {
  std::string out;
  for (const Field& field : fields) out += (out.empty() ? "" : ", ") + fieldLabelOf(field);
  return out;
}

// Posts the reply that answers the question (nobody is notified when
// `notify` is false).
void postAnswer(Messaging& messaging, const std::string& questionId, const std::string& body,
                Json data, const std::string& by, bool notify) {
  PostOptions options;
  options.data = std::move(data);
  options.replyTo = questionId;
  // One key per question, whichever way the answer came in, through decide() or answer().
  options.key = "answer-" + questionId;
  if (!notify) options.to = std::vector<std::string>{};
  messaging.post(body, "answer", by, options);
}

}  // namespace

// Tries the two ways a question can be waited for: first a pending approval, then a wait the run
// is parked at. The outcome goes to `done`, at once or later from a timer; an exception is turned
// into an outcome too.
void CorvProcess::respond(const std::string& messageId, bool approved, const Json& values,
                          std::function<void(Answered)> done) {
  std::optional<Message> question;
  std::optional<Answered> outcome;
  try {
    outcome = answerApproval(messageId, approved, question);
  } catch (...) {
    outcome = failedAnswer(std::current_exception());
  }
  if (outcome) return done(std::move(*outcome));
  // No outcome means that the question exists but has no pending approval, so `question` is set
  // here.
  lookForPark(*question, approved, values, 1, std::move(done));
}

// Gives the outcome when the question is invalid or a pending approval matches it. Returns none
// when the answer has to go to a parked wait instead, and leaves the message in `question` for
// that.
std::optional<Answered> CorvProcess::answerApproval(const std::string& messageId, bool approved,
                                                    std::optional<Message>& question) {
  question = _messaging.message(messageId);
  if (!question || question->messageKind() != MessageKind::Ask)
    return Answered("there is no such question");
  const Json instance = question->data.value("instance", Json());
  const Json node = question->data.value("node", Json());
  // Both ids are needed to find the run. A question posted without them has no automation behind
  // it.
  if (!instance.is_string() || !node.is_string()) {
    return Answered("this question is not from an automation");
  }
  for (const stenza::WorkflowPendingApproval& approval : _runtime->approvals().listPending()) {
    if (approval.instanceId != instance.get<std::string>() ||
        approval.nodeId != node.get<std::string>()) {
      continue;
    }
    // An Answered without a text means success; a text is the reason shown to the person.
    if (decide(approval.id, approved, _messaging.me())) return Answered(std::nullopt);
    return Answered("the automation did not take the answer");
  }
  return std::nullopt;
}

// Looks once and, while the run is still on its way, sets a timer for the next look. `looks`
// counts from 1 and includes the present one.
void CorvProcess::lookForPark(const Message& question, bool approved, Json values, int looks,
                              std::function<void(Answered)> done) {
  std::optional<Answered> outcome;
  try {
    outcome = lookOnce(question, approved, values, looks);
  } catch (...) {
    // A look after the first runs from a timer: its failure must still
    // reach the person, or the screen would wait for the answer for ever.
    outcome = failedAnswer(std::current_exception());
  }
  if (outcome) return done(std::move(*outcome));
  // The process may be gone when the timer fires. The callback therefore holds only a weak
  // reference to the hook and owns its copies of question, values and `done`, which is still
  // called in that case.
  std::weak_ptr<Hook> hook = _hook;
  _loop.startTimer(kParkLookGap, [hook, question, approved, values = std::move(values), looks,
                                  done = std::move(done)]() mutable {
    auto alive = hook.lock();
    if (!alive || alive->process == nullptr) return done(Answered(kNoLongerWaits));
    alive->process->lookForPark(question, approved, std::move(values), looks + 1, std::move(done));
  });
}

// Returns none to ask for another look; any other result is final.
std::optional<Answered> CorvProcess::lookOnce(const Message& question, bool approved,
                                              const Json& values, int looks) {
  const std::string node = question.data.at("node").get<std::string>();
  const auto run = _runtime->getInstance(question.data.at("instance").get<std::string>());
  bool found = false;
  bool gone = !run;
  if (run) {
    for (const stenza::ParkedNode& parked : run->parkedNodes) {
      // The node id alone is not enough: the step must be parked as a wait, since only a wait
      // takes the answer event.
      found = found || (parked.nodeId == node &&
                        stenza::parkedKindByName(parked.kind) == stenza::ParkedKind::wait);
    }
    // A run parked only elsewhere, or ended, will not take this answer. A live run with nothing
    // parked is still moving, for instance between posting the question and reaching its wait, and
    // deserves another look.
    gone = !found && (!run->parkedNodes.empty() || stenza::isTerminal(run->status));
  }
  if (!found && !gone && looks < kParkLooks) return std::nullopt;
  if (!found && !gone) {
    // The looks ran out while the run was still on its way: it may yet park
    // at the question, so the question stays open.
    return Answered(kStillBusy);
  }
  if (!found) {
    // Closes the question, as no later answer could reach the run either.
    _messaging.markDelivery(question.id, "done");
    notifyWrote();
    return Answered(kNoLongerWaits);
  }
  return Answered(answer(question, approved, values));
}

// Checks the values, saves them to the record, hands the answer to the waiting run and posts the
// reply, in that order. Returns the reason for a refusal, or none when the run took the answer.
std::optional<std::string> CorvProcess::answer(const Message& question, bool approved,
                                               const Json& values) {
  Messaging& messaging = _messaging;
  _app.refresh();
  const auto about = messaging.recordOf(question.id);
  const Entity* found = about ? _app.model().entity(about->first) : nullptr;
  std::vector<Field> asked;
  const Json choose = question.data.value("choose", Json());
  if (found != nullptr) {
    std::vector<std::string> ids;
    if (choose.is_string()) ids.push_back(choose.get<std::string>());
    for (const Json& id : question.data.value("expects", Json::array()))
      ids.push_back(detail::plainText(id));
    for (const std::string& id : ids) {
      // Fields are looked up by id in the present model, and an id it no longer has is dropped. If
      // none is left, the question is treated as a plain yes or no.
      if (const Field* field = found->fieldById(id)) asked.push_back(*field);
    }
  }
  const Json answersId = question.data.value("answers", Json());
  std::optional<Message> replied;
  // A question may name another message in "answers". The event, the reply and the final mark then
  // go to that message; if it is not found, the question stands for itself.
  if (answersId.is_string()) replied = messaging.message(answersId.get<std::string>());
  if (!replied) replied = question;

  Json saved = Json::object();
  // Values count only for an approval that asks for fields. A refusal leaves the record unchanged.
  if (approved && !asked.empty()) {
    for (const auto& [key, value] : values.items()) {
      bool isAsked = false;
      for (const Field& field : asked) isAsked = isAsked || field.name == key;
      if (!isAsked) {
        return "this question does not ask for \"" + key + "\"; it asks for " + joinedLabels(asked);
      }
    }
    std::vector<Field> missing;
    Json changes = Json::object();
    for (const Field& field : asked) {
      const Json value = values.value(field.name, Json());
      // Null and a text of nothing but spaces count as missing. The number 0 and false do not, as
      // their JSON texts are "0" and "false".
      if (base::trimUnicodeSpace(detail::plainText(value)).empty()) missing.push_back(field);
      changes[field.name] = value;
    }
    if (!missing.empty()) return "Fill in " + joinedLabels(missing);
    if (!answerAwaited(replied->id)) {
      // Nobody would take the answer: the record keeps its values.
      messaging.markDelivery(question.id, "done");
      notifyWrote();
      return kNoLongerWaits;
    }
    // Copied because `found` points into the model, while the name is still needed after the save.
    const std::string entity = found->name;
    try {
      _human.save(entity, changes, about->second);
    } catch (const RecordError& error) {
      // The question has not been marked done yet, so the person can correct the values and answer
      // again.
      return error.what();
    } catch (const FormatRefusal& error) {
      return error.what();
    }
    // Read back after the save, so that the run and the reply get the values as stored rather than
    // as typed.
    const auto row = _human.get(entity, about->second);
    for (const Field& field : asked) saved[field.name] = row ? (*row)[field.name] : Json();
  }

  const std::string me = messaging.me();
  // The message id is the correlation key, and the result tells how many waits took the event.
  const int took = _runtime->waits().deliverEvent(
      Json{{"approved", approved}, {"values", saved}, {"by", me}}, replied->id, kAnswerEvent);
  messaging.markDelivery(question.id, "done");
  if (took == 0) {
    // No wait took the answer: the run went on or ended meanwhile.
    notifyWrote();
    return kNoLongerWaits;
  }
  std::string body = "Refused";
  if (approved && choose.is_string() && !saved.empty()) {
    body = "Chose " + titleCase(detail::plainText(saved.begin().value()));
  } else if (approved) {
    body = saved.empty() ? "Approved" : "Answered";
  }
  Json data{{"approved", approved}};
  if (!saved.empty()) data["values"] = saved;
  // Nobody is notified, since the reply comes from the very person using the app.
  postAnswer(messaging, replied->id, body, std::move(data), me, false);
  messaging.markDelivery(replied->id, "done");
  notifyWrote();
  return std::nullopt;
}

// Asks for an open wait with the same event name and correlation key that answer() delivers to, so
// that a record is not changed for a run that has moved on.
bool CorvProcess::answerAwaited(const std::string& repliedId) {
  return !_runtime->database()
              .select<int>(
                  "SELECT 1 FROM workflow_wait_states WHERE event_type = ? AND "
                  "correlation_key = ? AND status = ? LIMIT 1",
                  {std::string(kAnswerEvent), repliedId,
                   std::string(toString(stenza::WaitStateManager::kOpen))},
                  [](const base::Statement&) { return 1; })
              .empty();
}

bool CorvProcess::decide(const std::string& approvalId, bool approved, const std::string& by) {
  stenza::ApprovalManager& approvals = _runtime->approvals();
  // Read before the decision, so that the run and step are known whatever approving or rejecting
  // does to the row.
  const auto row = approvals.rowById(approvalId);
  const bool took = approved ? approvals.approve(approvalId, by) : approvals.reject(approvalId, by);
  // Without a row there is no run and step to find a question by, so no message is touched.
  if (!row) return took;
  Messaging& messaging = _messaging;
  if (const auto question = messaging.messageByKey(askKey(row->instanceId, row->nodeId))) {
    if (took) {
      // The reply is posted only when the decision was taken, and notifies only when somebody
      // other than the app's own person made it.
      postAnswer(messaging, question->id, approved ? "Approved" : "Refused",
                 Json{{"approved", approved}}, by, by != messaging.me());
    }
    // The question is closed even when the decision was not taken.
    messaging.markDelivery(question->id, "done");
  }
  notifyWrote();
  return took;
}

// Pairs each question the run has posted with its answer, if there is one, in the order of the
// automation's steps.
std::vector<std::pair<Message, std::optional<Message>>> CorvProcess::asksOf(
    const Automation& automation, const std::string& instanceId) {
  Messaging& messaging = _messaging;
  std::vector<std::pair<Message, std::optional<Message>>> out;
  for (std::size_t n = 1; n <= automation.steps.size(); ++n) {
    if (automation.steps[n - 1].action != StepAction::Ask) continue;
    // Step ids count from 1: steps[0] is "s1", which is the id that TextExecutor puts into the key
    // after cutting "_text".
    const auto question = messaging.messageByKey(askKey(instanceId, "s" + std::to_string(n)));
    // A step the run has not reached has no question yet and is left out.
    if (!question) continue;
    std::optional<Message> reply;
    // The first reply of the answer kind counts; replies of other kinds are passed over.
    for (const Message& candidate : messaging.replies(question->id)) {
      if (candidate.messageKind() == MessageKind::Answer) {
        reply = candidate;
        break;
      }
    }
    out.emplace_back(*question, reply);
  }
  return out;
}

}  // namespace corvanta
