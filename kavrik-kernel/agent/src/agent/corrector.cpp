/*
 * Supports a second opinion on a tool call that keeps failing: it words the request and remembers
 * what happened. The memory is a CorrectorMemo owned by the caller and keyed by tool name and
 * arguments. The count from count_failure is what should_consult expects, and a stored verdict can
 * be looked up later for the same call.
 */
#include "kavrik_agent/agent/corrector.h"

#include <functional>

#include "kavrik_conversation/text/text_helpers.h"

namespace kavrik {
namespace {

constexpr std::string_view kCorrectorInstructions =
    "You are the corrector for an autonomous coding agent. One of its tool calls has failed "
    "repeatedly with identical arguments. You see only the task, the failing call and the "
    "error, not the agent's conversation. Decide one of two things:\n"
    "1. A DIFFERENT call could succeed (wrong path, wrong flag, wrong interpreter, missing "
    "quoting): make that call now with the tool provided. Never repeat the failing call "
    "unchanged.\n"
    "2. No call from here can fix it (the error comes from the environment: a network or "
    "service error such as 503 or connection refused, a missing input the agent cannot obtain, "
    "denied permissions): reply in plain text, one line, starting with GIVE UP: and the "
    "reason.\n"
    "Never invent, simulate or fabricate the missing input or result; an honest failure report "
    "is the correct outcome in that case.";

}  // namespace

std::array<Message, 2> build_corrector_prompt(std::string_view task, std::string_view tool,
                                              const base::Json& arguments,
                                              std::string_view last_result,
                                              std::uint32_t attempts) {
  // Task, arguments and last result are each cut to their own limit, so a huge output cannot swell
  // the prompt.
  std::string user = "TASK (head):\n" + truncate_chars(task, kCorrectorTaskChars) +
                     "\n\nFAILING CALL (" + std::to_string(attempts) +
                     " identical attempts): " + std::string(tool) + " " +
                     truncate_chars(base::dumpCompact(arguments), kCorrectorArgumentChars) +
                     "\n\nLAST RESULT:\n" + truncate_chars(last_result, kCorrectorResultChars) +
                     "\n\nEither make a different tool call that could succeed, or reply "
                     "`GIVE UP: <reason>`.";
  return {Message::system(std::string(kCorrectorInstructions)), Message::user(std::move(user))};
}

CorrectorCallKey corrector_call_key(std::string_view tool, const base::Json& arguments) {
  return {std::string(tool), base::dumpCompact(arguments)};
}

std::size_t CorrectorCallKeyHash::operator()(const CorrectorCallKey& key) const {
  // Mixes the two hashes unevenly. A plain XOR would give zero whenever both strings are equal,
  // and the same value when they are swapped.
  const std::size_t tool = std::hash<std::string>{}(key.tool);
  return tool ^ (std::hash<std::string>{}(key.arguments) + 0x9e3779b97f4a7c15ull + (tool << 6) +
                 (tool >> 2));
}

std::uint32_t count_failure(CorrectorMemo& memo, const CorrectorCallKey& key) {
  // A missing key starts at zero, so the first failure returns 1. The count stops at its maximum,
  // as wrapping to zero would make an old failure look new.
  std::uint32_t& count = memo.failures[key];
  if (count < UINT32_MAX) ++count;
  return count;
}

// Clears the count only. The call stays in the asked set, so it is not put to the corrector a
// second time if it fails again.
void forget_failures(CorrectorMemo& memo, const CorrectorCallKey& key) { memo.failures.erase(key); }

// A true answer also books the consultation, so call it only when one will follow. For one call, a
// count of 1 gives false, 2 gives true if the budget allows, and 3 gives false because it was
// already asked.
bool should_consult(CorrectorMemo& memo, const CorrectorCallKey& key, std::uint32_t failures) {
  if (memo.consultations >= kMaxCorrectorConsultations || failures < 2 ||
      memo.asked.contains(key)) {
    return false;
  }
  memo.asked.insert(key);
  ++memo.consultations;
  return true;
}

void store_verdict(CorrectorMemo& memo, const CorrectorCallKey& key, std::string_view reason) {
  // A later verdict for the same call replaces the earlier one.
  memo.verdicts[key] = truncate_chars(reason, kCorrectorVerdictChars);
}

std::optional<std::string> verdict_for(const CorrectorMemo& memo, const CorrectorCallKey& key) {
  auto found = memo.verdicts.find(key);
  if (found == memo.verdicts.end()) return std::nullopt;
  return found->second;
}

// The asked set and the consultation count are left alone, so clearing the memory does not renew
// the budget.
void keep_only_call(CorrectorMemo& memo, const CorrectorCallKey& key) {
  std::erase_if(memo.failures, [&](const auto& entry) { return !(entry.first == key); });
  std::erase_if(memo.verdicts, [&](const auto& entry) { return !(entry.first == key); });
}

}  // namespace kavrik
