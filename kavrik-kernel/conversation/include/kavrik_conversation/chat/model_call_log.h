#pragma once
// The usage log of one turn: every successful model call of the turn is
// booked with the token counts the server reported, the model that served
// it and the phase of the turn that made it ("turn", "compaction",
// "corrector", "wrap_up"), so the loop can report what each phase cost.
//
// Threading: a ModelCallLog belongs to the turn's thread. The backend it
// calls is the agent's and must outlive the log.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <base/json.h>

#include "kavrik_conversation/chat/message.h"
#include "kavrik_conversation/chat/model_backend.h"

namespace kavrik {

inline constexpr std::string_view kPhaseTurn = "turn";
inline constexpr std::string_view kPhaseCompaction = "compaction";
inline constexpr std::string_view kPhaseCorrector = "corrector";
inline constexpr std::string_view kPhaseWrapUp = "wrap_up";

// What the server reported about one reply; a record without any report
// carries no usage at all.
struct ModelCallUsage {
  std::optional<std::uint64_t> prompt_tokens;
  std::optional<std::uint64_t> reply_tokens;
  std::optional<ChatTimings> timings;
};

struct ModelCallRecord {
  std::optional<ModelCallUsage> usage;
  // The model as the backend names it for the requested one.
  std::string model;
  // The log's phase label at the time of the call.
  std::string_view phase;
};

// The usage part of a reply; none when the server reported nothing.
std::optional<ModelCallUsage> reply_usage(const ChatReply& reply);

class ModelCallLog {
 public:
  explicit ModelCallLog(ModelBackend& backend) : backend_(backend) {}
  ModelCallLog(const ModelCallLog&) = delete;
  ModelCallLog& operator=(const ModelCallLog&) = delete;

  ModelBackend& backend() const { return backend_; }

  // The phase label must be a text that lives for the whole program (one of
  // the kPhase constants).
  std::string_view phase() const { return phase_; }
  void set_phase(std::string_view phase) { phase_ = phase; }

  const std::vector<ModelCallRecord>& records() const { return records_; }
  void add(ModelCallRecord record) { records_.push_back(std::move(record)); }
  // Hands over every record, oldest first, and empties the log.
  std::vector<ModelCallRecord> take_records();

 private:
  ModelBackend& backend_;
  std::string_view phase_ = kPhaseTurn;
  std::vector<ModelCallRecord> records_;
};

// One chat call through the log's backend. A success is booked (usage, the
// backend's name for the model, the current phase) and returned unchanged;
// an error is returned unchanged and books nothing.
ChatResult chat_logged(ModelCallLog& log, std::string_view model,
                       const std::vector<Message>& messages,
                       const std::vector<base::Json>& tool_definitions, const OnDelta& on_delta);

}  // namespace kavrik
