#include "kavrik_agent/guards/corrector_verdict.h"

#include <array>

#include <base/text.h>

#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_conversation/text/unicode_space.h"
#include "kavrik_tools/tool_base/tool_definitions.h"

namespace kavrik {
namespace {

constexpr std::array<std::string_view, 11> kHonestFailurePhrases = {"cannot be fixed",
                                                                    "can't be fixed",
                                                                    "not fixable",
                                                                    "unreachable",
                                                                    "service unavailable",
                                                                    "no command will",
                                                                    "out of the agent's control",
                                                                    "environment problem",
                                                                    "environment error",
                                                                    "environment issue",
                                                                    "environmental"};

CorrectorVerdict give_up_verdict(std::string reason) {
  return {CorrectorVerdict::Kind::give_up, std::move(reason), {}};
}

CorrectorVerdict proposal_verdict(std::string_view name, const base::Json& arguments,
                                  std::string_view content, const FunctionCall& failing) {
  CorrectorVerdict verdict;
  verdict.kind = CorrectorVerdict::Kind::correction;
  verdict.correction = corrected_call_verdict(name, arguments, give_up_reason(content),
                                              failing.name, failing.arguments);
  return verdict;
}

// The first line whose lower-cased form holds "give up".
std::string_view give_up_line(std::string_view content) {
  std::string_view rest = content;
  while (true) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (base::toLower(line).find("give up") != std::string::npos) return line;
    if (end == std::string_view::npos) return content;
    rest.remove_prefix(end + 1);
  }
}

}  // namespace

CorrectorVerdict interpret_corrector_reply(const Message& reply, const FunctionCall& failing) {
  const std::string_view content = trim_space(reply.content);
  if (!reply.tool_calls.empty()) {
    const FunctionCall& first = reply.tool_calls.front().function;
    return proposal_verdict(first.name, first.arguments, content, failing);
  }
  const std::string lower = base::toLower(content);
  if (lower.starts_with("give up") || lower.find("give up:") != std::string::npos) {
    return give_up_verdict(give_up_reason(give_up_line(content)));
  }
  if (auto scan = scan_leaked_tool_calls(content, is_builtin_tool_name);
      scan && !scan->calls.empty()) {
    const LeakedCall& first = scan->calls.front();
    return proposal_verdict(first.name, first.arguments, content, failing);
  }
  if (content.empty()) return {};
  for (std::string_view phrase : kHonestFailurePhrases) {
    if (lower.find(phrase) != std::string::npos) return give_up_verdict(give_up_reason(content));
  }
  return {};
}

std::string corrector_verdict_text(std::string_view tool, const base::Json& arguments,
                                   std::size_t failures, std::string_view reason,
                                   const std::vector<std::string>& missing_names) {
  std::string names_part;
  if (!missing_names.empty()) {
    std::string list;
    for (const std::string& name : missing_names) {
      if (!list.empty()) list += ", ";
      list += name;
    }
    names_part = " The task names " + list +
                 " and they do not exist: say so by name in the deliverable and in the summary "
                 "(for example \"" +
                 missing_names.front() + ": could not be produced, " + truncate_chars(reason, 80) +
                 "\").";
  }
  return "\u26a0\ufe0f Corrector verdict: `" + std::string(tool) + " " +
         truncate_chars(base::dumpCompact(arguments), 120) + "` has failed " +
         std::to_string(failures) + " times with the same error and cannot be fixed from here (" +
         std::string(reason) +
         "). Do NOT run it again (identical calls are now blocked) and do NOT create the missing "
         "input yourself: an invented file is worse than none. Honest exit: (1) write the "
         "deliverable the task asks for, stating plainly which step failed and the error; (2) "
         "call finish with a summary that says the same." +
         names_part + " Steps that failed stay unticked in the plan; that is fine.";
}

}  // namespace kavrik
