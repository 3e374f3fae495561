#include "tools/child_gate.h"

#include <algorithm>
#include <array>

#include <base/regex.h>
#include <base/text.h>

#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_conversation/text/unicode_space.h"
#include "kavrik_tools/safety/audit_log.h"
#include "kavrik_tools/safety/command_analysis.h"
#include "kavrik_tools/tool_base/tool_table.h"
#include "kavrik_tools/tools/tool_intake.h"

namespace kavrik {
namespace {

constexpr std::size_t kChildTargetChars = 120;

// The length of the piece separator at text[at] ("&&", "||", ";", "|", a
// line break, "&"), or 0 when none starts there.
std::size_t separator_length(std::string_view text, std::size_t at) {
  const char c = text[at];
  if (c == '&' || c == '|') return at + 1 < text.size() && text[at + 1] == c ? 2 : 1;
  return c == ';' || c == '\n' ? 1 : 0;
}

// Calls `piece` with each piece of the command between separators, trimmed,
// empty ones left out, until it answers true; true when one did. Separators
// are all ASCII, so no multi-byte character is cut.
template <typename Piece>
bool any_command_piece(std::string_view text, const Piece& piece) {
  std::size_t start = 0;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t length = at < text.size() ? separator_length(text, at) : 1;
    if (length == 0) {
      ++at;
      continue;
    }
    const std::string_view trimmed = trim_space(text.substr(start, at - start));
    if (!trimmed.empty() && piece(trimmed)) return true;
    at += length;
    start = at;
  }
  return false;
}

std::string face_list_text(const ChildPathPolicy& policy) {
  std::string text = "[";
  bool first = true;
  for (const std::string& name : face_tool_names(policy)) {
    text += first ? "\"" : ", \"";
    text += name;
    text += "\"";
    first = false;
  }
  return text + "]";
}

void audit(ToolContext& context, std::string_view kind, std::string_view target,
           const ChildVerdict& verdict) {
  if (context.audit_log) {
    append_audit_record(*context.audit_log, kind, target, verdict.verdict, verdict.reason);
  }
}

// Counts the refusal, sets the outcome and gives the refusal text.
std::string refuse(ToolContext& context, const ChildVerdict& verdict, std::string_view target) {
  if (verdict.verdict == AuditVerdict::severe) {
    ++context.severe_refusals;
    context.breaker_tripped = true;
  } else {
    ++context.soft_refusals;
    if (context.soft_refusals >= context.soft_refusal_limit) {
      context.breaker_tripped = true;
    }
  }
  context.outcome = ToolOutcome::refused(RefusalKind::child, false);
  const std::string short_target = truncate_chars(target, kChildTargetChars);
  if (context.breaker_tripped && !context.breaker_cause) {
    context.breaker_cause = verdict.reason + " target=" + short_target;
  }
  return "[child safety gate (default-deny, no escalation path): " + verdict.reason +
         ". Target: " + short_target + ". The only available tools are " +
         face_list_text(*context.child_policy) +
         "; do not try to work around this, turn the current step into a deterministic output "
         "inside this directory.]";
}

// The first rule, in list order, that hits the text; with `only_context_bound`
// the rules that see only their match are passed over.
const CompiledCommandRule* first_rule_hit(const std::vector<CompiledCommandRule>& rules,
                                          std::string_view text, bool only_context_bound,
                                          base::Regex::Utf8 utf8) {
  for (const CompiledCommandRule& rule : rules) {
    if (only_context_bound && rule.sees_only_its_match) continue;
    if (command_rule_hits(rule, text, utf8)) return &rule;
  }
  return nullptr;
}

}  // namespace

ChildVerdict child_command_verdict(const ChildPathPolicy& policy, std::string_view command) {
  const std::string normalized = normalize_quotes(command);
  // The command's UTF-8 is checked here once instead of by each of some forty
  // rules on the command and again on each piece. A command that is not UTF-8
  // keeps the per-match check, whose error counts as a hit.
  const base::Regex::Utf8 utf8 =
      base::isValidUtf8(normalized) ? base::Regex::Utf8::AlreadyValid : base::Regex::Utf8::Check;
  const CompiledCommandRule* hit = first_rule_hit(policy.command_rules, normalized, false, utf8);
  if (hit == nullptr) {
    // The whole command passed every rule. A rule that sees only its match
    // cannot hit a piece of it either (the piece's text is part of the
    // command), so the pieces need only the rules that look beyond it.
    // A piece of valid UTF-8 cut at ASCII separators is valid UTF-8 too.
    (void)any_command_piece(normalized, [&](std::string_view piece) {
      hit = first_rule_hit(policy.command_rules, piece, true, utf8);
      return hit != nullptr;
    });
  }
  if (hit != nullptr) {
    return {hit->level == CommandSeverity::severe ? AuditVerdict::severe : AuditVerdict::deny,
            "dangerous_command(" + (hit->reason.empty() ? hit->pattern : hit->reason) + ")"};
  }
  for (const std::string& target : redirect_targets(normalized)) {
    const PathAccessResult access = check_path_access(policy, target, true);
    if (access.verdict != AuditVerdict::allow) {
      return {access.verdict, "redirect_target(" + access.reason + ")"};
    }
  }
  return {};
}

namespace {

// The first of path, dir and filepath whose text is not empty.
std::string child_path_argument(const base::Json& args) {
  for (std::string_view key : {"path", "dir", "filepath"}) {
    const auto found = args.find(key);
    if (found == args.end()) {
      continue;
    }
    std::string text = json_value_text(*found);
    if (!text.empty()) {
      return text;
    }
  }
  return "";
}

}  // namespace

std::vector<std::string> face_tool_names(const ChildPathPolicy& policy) {
  return {policy.tool_face.begin(), policy.tool_face.end()};
}

std::optional<std::string> child_gate_path_check(ToolContext& context, std::string_view tool,
                                                 std::string_view path) {
  if (!context.child_policy) {
    return std::nullopt;
  }
  const ToolRow* row = find_tool_row(tool);
  const ChildPathCheck check = row == nullptr ? ChildPathCheck::none : row->child_path;
  if (check == ChildPathCheck::none) {
    return std::nullopt;
  }
  const bool write = check == ChildPathCheck::write;
  PathAccessResult access = check_path_access(*context.child_policy, path, write);
  const std::string target = access.resolved.empty() ? std::string(path) : access.resolved;
  const ChildVerdict verdict{access.verdict, std::move(access.reason)};
  audit(context, write ? "write" : "read", target, verdict);
  if (verdict.verdict == AuditVerdict::allow) {
    return std::nullopt;
  }
  return refuse(context, verdict, target);
}

namespace detail {

std::optional<std::string> child_safety_gate(ToolContext& context, std::string_view tool,
                                             const base::Json& args) {
  if (!context.child_policy) {
    return std::nullopt;
  }
  const ChildPathPolicy& policy = *context.child_policy;
  if (policy.tool_face.find(std::string(tool)) == policy.tool_face.end()) {
    const ToolRow* row = find_tool_row(tool);
    const bool severe = row != nullptr && row->severe_outside_face;
    const ChildVerdict verdict{severe ? AuditVerdict::severe : AuditVerdict::deny,
                               "tool_not_allowed(the sub-agent tool face is narrowed to " +
                                   face_list_text(policy) + "; " + std::string(tool) +
                                   " is unavailable, do not try to work around it)"};
    audit(context, "tool", tool, verdict);
    return refuse(context, verdict, tool);
  }
  if (is_tool(tool, ToolName::run_bash)) {
    const auto found = args.find("command");
    const std::string command = found == args.end() ? "" : json_value_text(*found);
    const ChildVerdict verdict = child_command_verdict(policy, command);
    audit(context, "command", command, verdict);
    if (verdict.verdict == AuditVerdict::allow) {
      return std::nullopt;
    }
    return refuse(context, verdict, command);
  }
  return child_gate_path_check(context, tool, child_path_argument(args));
}

}  // namespace detail
}  // namespace kavrik
