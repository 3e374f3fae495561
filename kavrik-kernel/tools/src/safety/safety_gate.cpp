#include "kavrik_tools/safety/safety_gate.h"

#include <algorithm>
#include <array>
#include <span>

#include <fmt/format.h>

#include "base/text.h"
#include "kavrik_conversation/text/path_helpers.h"
#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_tools/safety/command_analysis.h"
#include "kavrik_tools/safety/path_access.h"
#include "kavrik_tools/safety/tool_name.h"

namespace kavrik {
namespace {

constexpr std::array<std::string_view, 9> kSystemDirNeedles = {"\\windows\\",
                                                               "\\program files\\",
                                                               "\\system32\\",
                                                               "/windows/",
                                                               "/program files/",
                                                               "/usr",
                                                               "/etc/",
                                                               "/bin/",
                                                               "/root"};
constexpr std::array<std::string_view, 36> kBuildPrograms = {
    "cargo", "rustc", "npm",   "npx",     "yarn",    "pnpm",   "bun",     "deno",  "node",
    "tsc",   "pip",   "pip3",  "poetry",  "uv",      "pytest", "flutter", "dart",  "go",
    "make",  "cmake", "ninja", "gradle",  "gradlew", "mvn",    "dotnet",  "swift", "xcodebuild",
    "gcc",   "g++",   "clang", "clang++", "javac",   "mix",    "stack",   "cabal", "zig"};

bool in_table(std::span<const std::string_view> table, std::string_view word) {
  return std::find(table.begin(), table.end(), word) != table.end();
}

bool same_path(std::string_view a, std::string_view b) {
  return std::filesystem::path(a).lexically_normal() == std::filesystem::path(b).lexically_normal();
}

std::string last_path_component(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

std::string absolute_workdir(const std::filesystem::path& workdir) {
  return path_text(absolute_path(workdir));
}

std::string outside_object(const std::filesystem::path& workdir) {
  return "outside the working directory " + absolute_workdir(workdir);
}

// Step A for every tool but run_bash.
SafetyVerdict check_path_call(SafetyGate& gate, const GateCall& call,
                              const std::filesystem::path& workdir) {
  const bool write_tool = call.path_check == GatePath::write;
  if (call.path_check == GatePath::none || call.path.empty()) {
    return SafetyVerdict::allow();
  }
  const ResolvedPath resolved =
      resolve_in_allowed_dirs(workdir, workdir, call.path, gate.policy().allowed_dirs);
  if (write_tool) {
    if (auto refusal = gate.substitute_check(call.tool, resolved.resolved, workdir)) {
      return gate.refuse(true, RefusalKind::substitute, std::move(*refusal));
    }
  }
  if (!resolved.inside) {
    if (gate.session_allows(call.tool, "access")) {
      return SafetyVerdict::allow();
    }
    const AskOutcome answer = gate.ask_or_refuse(call.tool, resolved.resolved, workdir, "access",
                                                 outside_object(workdir));
    if (!answer.allowed) {
      if (answer.by_user && write_tool) {
        gate.record_declined_write(resolved.resolved);
      }
      return gate.refuse(answer.by_user, RefusalKind::boundary, answer.text);
    }
    if (answer.allow_all) {
      gate.allow_tool_for_session(call.tool, "access");
    }
    if (write_tool) {
      gate.forget_declined_path(resolved.resolved);
    }
  } else if (is_sensitive_path(resolved.resolved)) {
    if (write_tool) {
      return gate.refuse(false, RefusalKind::sensitive,
                         "[safety gate: path " + resolved.resolved +
                             " matches a sensitive pattern; writes are always refused.]");
    }
    if (gate.session_allows(call.tool, "read a sensitive file")) {
      return SafetyVerdict::allow();
    }
    const AskOutcome answer = gate.ask_or_refuse(call.tool, resolved.resolved, workdir,
                                                 "read a sensitive file", "a sensitive file");
    if (!answer.allowed) {
      return gate.refuse(answer.by_user, RefusalKind::sensitive, answer.text);
    }
    if (answer.allow_all) {
      gate.allow_tool_for_session(call.tool, "read a sensitive file");
    }
    return SafetyVerdict::allow();
  }
  if (write_tool) {
    const std::string probe = base::toLower(call.path + "\\");
    for (std::string_view needle : kSystemDirNeedles) {
      if (probe.find(needle) != std::string::npos) {
        return gate.refuse(false, RefusalKind::system_dir,
                           "[safety gate: the target path contains a system directory; refused. "
                           "Path: " +
                               truncate_chars(call.path, 80) + "]");
      }
    }
  }
  return SafetyVerdict::allow();
}

// What a call does outside a tracker or docs instruction, if anything.
std::optional<std::string_view> scope_concern(const GateCall& call) {
  if (is_tool(call.tool, ToolName::run_bash)) {
    for (const std::string& program : segment_programs(call.command)) {
      if (in_table(kBuildPrograms, program) ||
          ((program == "python" || program == "python3") &&
           call.command.find("-m pytest") != std::string::npos)) {
        return "runs a build or test command";
      }
    }
    auto redirects = scope_redirect_pattern().findAll(call.command);
    if (redirects &&
        std::any_of(redirects->begin(), redirects->end(), [](const base::RegexMatch& match) {
          return match.matched(1) && is_code_file(match.str(1));
        })) {
      return "writes code";
    }
    return std::nullopt;
  }
  if (is_any_tool(call.tool, {ToolName::create_file, ToolName::edit_file, ToolName::append_file}) &&
      is_code_file(call.path)) {
    return "writes code";
  }
  return std::nullopt;
}

SafetyVerdict scope_gate(SafetyGate& gate, const GateCall& call,
                         const std::filesystem::path& workdir) {
  if (gate.scope_allowed_this_turn || !gate.scope ||
      (gate.scope->scope_class != ScopeClass::Tracker &&
       gate.scope->scope_class != ScopeClass::Docs)) {
    return SafetyVerdict::allow();
  }
  const auto concern = scope_concern(call);
  if (!concern) {
    return SafetyVerdict::allow();
  }
  const std::string target = is_tool(call.tool, ToolName::run_bash)
                                 ? "bash: " + truncate_chars(call.command, 60)
                             : call.path_check != GatePath::none ? call.path
                                                                 : std::string();
  const std::string_view class_name = scope_class_name(gate.scope->scope_class);
  if (gate.scope_mode == ScopeGateMode::Shadow) {
    gate.would_ask_notes.push_back(fmt::format("would ask: {} {} {} under a {} instruction",
                                               call.tool, target, *concern, class_name));
    return SafetyVerdict::allow();
  }
  std::string instruction = truncate_chars(base::trim(gate.scope->instruction), 120);
  std::replace(instruction.begin(), instruction.end(), '\n', ' ');
  std::string text = fmt::format(
      "[scope gate: the instruction was: \"{}\"; this call {}, which it did not ask for. Report "
      "what is done and stop; the user will say what comes next.]",
      instruction, *concern);
  if (gate.policy().unattended) {
    return gate.refuse(false, RefusalKind::scope, std::move(text));
  }
  const PermissionAnswer answer = gate.asker().ask_permission(
      PermissionRequest{target, call.tool, "outside the instruction", path_text(workdir)});
  if (answer == PermissionAnswer::deny) {
    return gate.refuse(true, RefusalKind::scope, std::move(text));
  }
  gate.scope_allowed_this_turn = true;
  return SafetyVerdict::allow();
}

}  // namespace

SafetyGate::SafetyGate(SafetyPolicy policy, PermissionAsker& asker, EnvLookup env)
    : policy_(std::move(policy)), asker_(asker), env_(std::move(env)) {}

void SafetyGate::start_turn(std::optional<ScopeContext> turn_scope, ScopeGateMode mode) {
  scope = mode == ScopeGateMode::Off ? std::nullopt : std::move(turn_scope);
  scope_mode = mode;
  scope_allowed_this_turn = false;
  for (DeclinedWrite& entry : declined_writes) {
    if (entry.age < 255) {
      ++entry.age;
    }
  }
  std::erase_if(declined_writes,
                [](const DeclinedWrite& entry) { return entry.age >= kDeclinedWriteTurns; });
}

SafetyVerdict SafetyGate::refuse(bool by_user, RefusalKind kind, std::string text) {
  last_outcome = ToolOutcome::refused(kind, by_user);
  return SafetyVerdict::refuse(std::move(text));
}

AskOutcome SafetyGate::ask_or_refuse(std::string_view tool, std::string_view path,
                                     const std::filesystem::path& workdir, std::string_view action,
                                     std::string_view object) {
  if (policy_.unattended) {
    return AskOutcome{false, false, false,
                      fmt::format("[safety gate: unattended mode (AGENT_UNATTENDED=1) has nobody "
                                  "in the loop; {} is always refused. Target: {}]",
                                  action, path)};
  }
  const PermissionAnswer answer = asker_.ask_permission(PermissionRequest{
      std::string(path), std::string(tool), std::string(action), path_text(workdir)});
  if (answer != PermissionAnswer::deny) {
    return AskOutcome{true, answer == PermissionAnswer::allow_all, false, {}};
  }
  if (asker_.user_present()) {
    return AskOutcome{
        false, false, true,
        fmt::format("[safety gate: the user declined this call: {} on {}. Do not do it another "
                    "way or write it somewhere else; say what you could not do. If the user asks "
                    "for it again, make the same call again: they are asked each time and may "
                    "allow it.]",
                    tool, path)};
  }
  return AskOutcome{false, false, false,
                    fmt::format("[safety gate: {} on {} is {}; refused.]", tool, path, object)};
}

std::optional<std::string> SafetyGate::substitute_check(std::string_view tool,
                                                        const std::string& resolved,
                                                        const std::filesystem::path& workdir) {
  const std::string name = last_path_component(resolved);
  if (name.empty()) {
    return std::nullopt;
  }
  const auto declined =
      std::find_if(declined_writes.begin(), declined_writes.end(), [&](const DeclinedWrite& entry) {
        return entry.file_name == name && !same_path(entry.path, resolved);
      });
  if (declined == declined_writes.end()) {
    return std::nullopt;
  }
  std::string text = fmt::format(
      "[safety gate: the user declined writing {} at {}; writing it at {} instead is the same "
      "thing somewhere else. Say what you could not do and stop.]",
      name, declined->path, resolved);
  if (declined->age == 0 || policy_.unattended) {
    return text;
  }
  const PermissionAnswer answer = asker_.ask_permission(PermissionRequest{
      fmt::format("{} (declined at {} in an earlier turn), now {}", name, declined->path, resolved),
      std::string(tool), "write the declined file name elsewhere", path_text(workdir)});
  if (answer == PermissionAnswer::deny) {
    return text;
  }
  forget_declined_path(std::string(declined->path));
  return std::nullopt;
}

void SafetyGate::record_declined_write(const std::string& path) {
  const std::string name = last_path_component(path);
  if (name.empty() || std::any_of(declined_writes.begin(), declined_writes.end(),
                                  [&](const DeclinedWrite& entry) { return entry.path == path; })) {
    return;
  }
  declined_writes.push_back(DeclinedWrite{name, path, 0});
}

void SafetyGate::forget_declined_path(const std::string& path) {
  std::erase_if(declined_writes,
                [&](const DeclinedWrite& entry) { return same_path(entry.path, path); });
}

void SafetyGate::allow_tool_for_session(std::string_view tool, std::string_view action) {
  session_allowed_.emplace(std::string(tool), std::string(action));
}

bool SafetyGate::session_allows(std::string_view tool, std::string_view action) const {
  return session_allowed_.contains({std::string(tool), std::string(action)});
}

void age_tracker_entries(SafetyGate& gate, std::optional<ScopeContext> scope, bool scope_active,
                         ScopeGateMode mode) {
  gate.start_turn(scope_active ? std::move(scope) : std::nullopt, mode);
}

SafetyVerdict safety_gate(SafetyGate& gate, const GateCall& call,
                          const std::filesystem::path& workdir) {
  gate.last_outcome = ToolOutcome::ok();
  SafetyVerdict first = is_tool(call.tool, ToolName::run_bash)
                            ? check_shell_command(gate, call.command, workdir)
                            : check_path_call(gate, call, workdir);
  if (!first.allowed()) {
    return first;
  }
  return scope_gate(gate, call, workdir);
}

}  // namespace kavrik
