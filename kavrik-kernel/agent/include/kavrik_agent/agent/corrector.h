#pragma once
// The corrector: a separate model request about a tool call that failed
// more than once with the same arguments. It sees only the head of the task,
// the failing call and its last result, and either makes a different call or
// answers "GIVE UP: <reason>". Its reason line is give_up_reason of the
// answer; interpret_corrector_reply (guards/corrector_verdict.h) reads the
// whole answer into a verdict.
//
// The per-turn memo remembers how often each exact call failed, which calls
// the corrector was asked about (at most three per turn) and the reasons it
// gave up with, so that a hopeless call is not run again.
//
// Threading: plain values and pure functions; a memo belongs to one turn and
// is used from the turn's thread only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <base/json.h>

#include "kavrik_conversation/chat/message.h"

namespace kavrik {

inline constexpr std::size_t kCorrectorTaskChars = 1200;
inline constexpr std::size_t kCorrectorArgumentChars = 600;
inline constexpr std::size_t kCorrectorResultChars = 800;
// A give-up reason kept in the memo is cut to this many characters.
inline constexpr std::size_t kCorrectorVerdictChars = 160;
inline constexpr std::uint32_t kMaxCorrectorConsultations = 3;

// The system message with the corrector's instructions and the user message
// with the case: the task text cut to 1200 characters, the arguments as
// compact JSON cut to 600, the last result cut to 800.
std::array<Message, 2> build_corrector_prompt(std::string_view task, std::string_view tool,
                                              const base::Json& arguments,
                                              std::string_view last_result, std::uint32_t attempts);

// One exact call: the tool name and its arguments as compact JSON; equal
// byte for byte or a different call.
struct CorrectorCallKey {
  std::string tool;
  std::string arguments;
  friend bool operator==(const CorrectorCallKey&, const CorrectorCallKey&) = default;
};

CorrectorCallKey corrector_call_key(std::string_view tool, const base::Json& arguments);

struct CorrectorCallKeyHash {
  std::size_t operator()(const CorrectorCallKey& key) const;
};

// Made empty at the start of a turn, dropped at its end.
struct CorrectorMemo {
  std::unordered_map<CorrectorCallKey, std::uint32_t, CorrectorCallKeyHash> failures;
  std::unordered_set<CorrectorCallKey, CorrectorCallKeyHash> asked;
  // The corrector's give-up reasons (at most 160 characters).
  std::unordered_map<CorrectorCallKey, std::string, CorrectorCallKeyHash> verdicts;
  std::uint32_t consultations = 0;
};

// The key's new failure count (1 for a key not seen before).
std::uint32_t count_failure(CorrectorMemo& memo, const CorrectorCallKey& key);

// Drops the key's failure count.
void forget_failures(CorrectorMemo& memo, const CorrectorCallKey& key);

// Yes, and the consultation is counted, when fewer than three consultations
// were made this turn, the call failed at least twice and the corrector was
// not asked about it yet.
bool should_consult(CorrectorMemo& memo, const CorrectorCallKey& key, std::uint32_t failures);

// Sets or replaces the key's verdict (cut to 160 characters).
void store_verdict(CorrectorMemo& memo, const CorrectorCallKey& key, std::string_view reason);

std::optional<std::string> verdict_for(const CorrectorMemo& memo, const CorrectorCallKey& key);

// Forgets the failures and verdicts of every other call (a change of the
// files may have cured them).
void keep_only_call(CorrectorMemo& memo, const CorrectorCallKey& key);

}  // namespace kavrik
