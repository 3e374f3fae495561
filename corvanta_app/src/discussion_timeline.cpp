// What the record discussion shows: its time line, answers and open
// questions, and the state texts of its runs.

#include <algorithm>
#include <chrono>

#include "corvanta_app/discussion.h"

namespace corvanta {
namespace {

// The member's text, none when it is absent or not a text.
std::optional<std::string> dataText(const base::Json& data, const char* key) {
  if (!data.is_object()) return std::nullopt;
  const auto found = data.find(key);
  if (found == data.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

bool isStampDigit(char c) { return c >= '0' && c <= '9'; }

// Whether the run waits at the node.
bool waitsAt(const RunSummary& run, const std::string& node) {
  return std::any_of(run.parked.begin(), run.parked.end(),
                     [&](const ParkedWait& parked) { return parked.nodeId == node; });
}

// An e-mailed question whose run still waits at its node: the answer may
// come by mail, whatever became of the person's delivery.
bool mailedAndWaiting(const Message& question, const Runs& runs) {
  if (!question.data.is_object() || !question.data.contains("email")) return false;
  const std::optional<std::string> instance = dataText(question.data, "instance");
  const std::optional<std::string> node = dataText(question.data, "node");
  if (!instance || !node) return false;
  return std::any_of(runs.begin(), runs.end(), [&](const RunSummary& run) {
    return run.id == *instance && waitsAt(run, *node);
  });
}

}  // namespace

base::WallTime messageTime(std::string_view stamp) {
  const std::optional<base::WallTime> time = base::parseIsoUtc(stamp);
  if (!time) return base::WallTime{};
  // The parse keeps milliseconds; the stamps carry microseconds, and a note
  // and a run in the same millisecond must keep their order.
  constexpr std::size_t kMillisEnd = 23;
  constexpr std::size_t kMicrosEnd = 26;
  if (stamp.size() <= kMillisEnd || stamp[19] != '.' || !isStampDigit(stamp[20]) ||
      !isStampDigit(stamp[21]) || !isStampDigit(stamp[22])) {
    return *time;
  }
  int micros = 0;
  int scale = 100;
  for (std::size_t i = kMillisEnd; i < kMicrosEnd && i < stamp.size() && isStampDigit(stamp[i]);
       ++i) {
    micros += (stamp[i] - '0') * scale;
    scale /= 10;
  }
  return *time + std::chrono::microseconds(micros);
}

DiscussionShown discussionOf(
    const std::vector<Message>& thread, const std::vector<InboxItem>& undoneAsks, const Runs* runs,
    const std::function<std::optional<std::string>(const std::string&)>& automationOf) {
  DiscussionShown shown;
  for (const Message& message : thread) {
    if (message.messageKind() == MessageKind::Answer && message.replyTo) {
      shown.answers.insert_or_assign(*message.replyTo, message);
    }
  }
  for (const InboxItem& item : undoneAsks) {
    if (item.message.messageKind() == MessageKind::Ask) shown.open.insert(item.message.id);
  }
  for (const Message& message : thread) {
    if (message.messageKind() != MessageKind::Ask || shown.answers.contains(message.id) ||
        runs == nullptr)
      continue;
    if (mailedAndWaiting(message, *runs)) shown.open.insert(message.id);
  }
  for (const Message& message : thread) {
    if (message.messageKind() == MessageKind::Answer) continue;
    shown.entries.push_back({messageTime(message.ts), message, std::nullopt});
  }
  if (runs != nullptr && automationOf) {
    for (const RunSummary& run : *runs) {
      if (!automationOf(run.definitionId)) continue;
      // Stamps are kept to the microsecond: a run in the microsecond of a
      // note counts as at the same time.
      shown.entries.push_back(
          {std::chrono::floor<std::chrono::microseconds>(run.startedAt), std::nullopt, run});
    }
  }
  std::stable_sort(shown.entries.begin(), shown.entries.end(),
                   [](const DiscussionEntry& a, const DiscussionEntry& b) { return a.at < b.at; });
  return shown;
}

std::string runStateText(const RunSummary& run, const std::optional<std::string>& reason,
                         base::WallTime now, const LocalTimeZone& zone) {
  switch (run.status) {
    case stenza::WorkflowStatus::completed:
      return "Done " + whenText(run.completedAt.value_or(run.startedAt), now, zone);
    case stenza::WorkflowStatus::failed:
      return reason ? "Could not finish: " + *reason : "Could not finish";
    case stenza::WorkflowStatus::cancelled:
      return "Stopped";
    default:
      break;
  }
  if (run.parked.empty()) return "Running";
  const ParkedWait& first = run.parked.front();
  if (waitsForAnswer(first)) return "Waiting for an answer";
  if (first.until) return "Waiting until " + whenText(*first.until, now, zone);
  return "Waiting";
}

}  // namespace corvanta
