#pragma once
// For tests and benchmarks only: a ProcessView that the caller scripts:
// problems to report, runs to hand to listeners, the automations its
// workflows serve, and what respond and whyFailed answer (at once, or held
// until the caller lets it go); and a ProcessSource whose
// process the caller sets or takes. Code of the program never includes
// this header.
//
// Threading: the GUI thread, as the screens that use it.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvanta_app/process_view.h"

namespace corvanta::testing {

class FakeProcessView final : public ProcessView {
 public:
  struct Answer {
    std::string messageId;
    bool approved = false;
    base::Json values;
  };

  stenza::Subscription watchAllRuns(RunsListener listener) override {
    return watch("all", std::move(listener));
  }
  stenza::Subscription watchAutomationRuns(const Automation& automation,
                                           RunsListener listener) override {
    return watch("automation " + automation.name, std::move(listener));
  }
  stenza::Subscription watchRuns(const std::string& entity, std::int64_t record,
                                 RunsListener listener) override {
    return watch(entity + "/" + std::to_string(record), std::move(listener));
  }
  stenza::Subscription watchFailedRuns(RunsListener listener) override {
    return watch("failed", std::move(listener));
  }
  void respond(const std::string& messageId, bool approved, const base::Json& values,
               std::function<void(AnswerOutcome)> done) override {
    answers.push_back({messageId, approved, values});
    if (hold) return held.push_back(std::move(done));
    done(next);
  }
  // Answers with the run's entry in `reasons` (none without one), at once
  // or, while `holdReasons` is set, once the caller lets it go.
  void whyFailed(const std::string& runId,
                 std::function<void(std::optional<std::string>)> done) override {
    asked.push_back(runId);
    if (holdReasons) {
      heldReasons.emplace_back(runId, std::move(done));
      return;
    }
    const auto reason = reasons.find(runId);
    done(reason != reasons.end() ? std::optional(reason->second) : std::nullopt);
  }
  std::vector<std::pair<Message, std::optional<Message>>> asksOf(
      const Automation&, const std::string& runId) override {
    const auto found = asks.find(runId);
    if (found == asks.end()) return {};
    return found->second;
  }
  std::optional<std::string> automationOf(const std::string& workflowId) override {
    const auto found = automations.find(workflowId);
    return found != automations.end() ? std::optional(found->second) : std::nullopt;
  }
  std::optional<std::string> workflowIdOf(const Automation& automation) override {
    return found(workflowIds, automation.id);
  }
  std::optional<std::string> workflowNameOf(const std::string& workflowId) override {
    return found(workflowNames, workflowId);
  }
  std::vector<std::string> problems() override { return problemList; }
  bool waitingForImport() override { return waitsForImport; }

  // Answers the oldest held answer with the outcome.
  void release(AnswerOutcome outcome) {
    auto done = std::move(held.front());
    held.pop_front();
    done(std::move(outcome));
  }
  // Answers the oldest held failure question with the reason.
  void releaseReason(std::optional<std::string> reason) {
    auto done = std::move(heldReasons.front().second);
    heldReasons.pop_front();
    done(std::move(reason));
  }
  // Hands the list to the listeners of the key ("all", "failed",
  // "automation <name>", "<entity>/<id>").
  void publish(const std::string& key, const Runs& runs) {
    for (auto& [id, listener] : _listeners) {
      if (listener.first == key) listener.second(runs);
    }
  }
  std::size_t watching() const { return _listeners.size(); }

  std::vector<std::string> problemList;
  // What waitingForImport answers.
  bool waitsForImport = false;
  std::vector<Answer> answers;
  // What respond answers when not held: none (taken) by default.
  AnswerOutcome next = std::optional<std::string>();
  bool hold = false;
  std::deque<std::function<void(AnswerOutcome)>> held;
  // Workflow id -> "<entity>.<automation>" of the automations it runs.
  std::map<std::string, std::string> automations;
  // Run id -> why it failed; the runs asked about, in order.
  std::map<std::string, std::string> reasons;
  std::vector<std::string> asked;
  bool holdReasons = false;
  std::deque<std::pair<std::string, std::function<void(std::optional<std::string>)>>> heldReasons;
  // Automation id -> its registered workflow's id; workflow id -> name.
  std::map<std::string, std::string> workflowIds;
  std::map<std::string, std::string> workflowNames;
  // Run id -> its questions with their answers.
  std::map<std::string, std::vector<std::pair<Message, std::optional<Message>>>> asks;

 private:
  static std::optional<std::string> found(const std::map<std::string, std::string>& map,
                                          const std::string& key) {
    const auto at = map.find(key);
    if (at == map.end()) return std::nullopt;
    return at->second;
  }
  stenza::Subscription watch(std::string key, RunsListener listener) {
    const int id = _next++;
    _listeners.emplace(id, std::make_pair(std::move(key), std::move(listener)));
    return stenza::Subscription([this, id] { _listeners.erase(id); });
  }

  std::map<int, std::pair<std::string, RunsListener>> _listeners;
  int _next = 1;
};

class FakeProcessSource final : public ProcessSource {
 public:
  ProcessView* current() override { return running; }
  // Null: no process runs.
  ProcessView* running = nullptr;
};

}  // namespace corvanta::testing
