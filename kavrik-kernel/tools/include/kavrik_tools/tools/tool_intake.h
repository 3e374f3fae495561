#pragma once
// The intake of a tool call: what the model sent (a tool name and a JSON
// arguments value) becomes a PreparedCall, or a text that goes back to the
// model in place of a result. On the way: the foreign name is mapped, the
// arguments must form an object, string values are coerced to the declared
// types, a sub-agent may only use its narrowed tool face and passes its
// default-deny child gate (every decision audited), each tool's arguments
// are read with their defaults, and the safety gate sees the finished call
// (a run_bash command a second time with its escapes turned into
// characters). Nothing runs here.
//
// Threading: runs on the caller's thread with exclusive access to the
// ToolContext (refusal counters, breaker, outcome, allowed folders).

#include <string>
#include <string_view>
#include <vector>

#include <base/json.h>
#include <tl/expected.hpp>

#include "kavrik_conversation/errors/kernel_error.h"
#include "kavrik_tools/safety/path_access.h"
#include "kavrik_tools/safety/prepared_call.h"
#include "kavrik_tools/tool_base/tool_context.h"

namespace kavrik {

// Why a call was not prepared: the text that answers it (an argument
// error, "[unknown tool]", a refusal) and, when a required argument was
// missing, its name.
struct IntakeStop {
  std::string text;
  std::optional<std::string> missing_argument;
};

// The call, or why it stops.
using IntakeResult = tl::expected<PreparedCall, IntakeStop>;

IntakeResult prepare_tool_call(ToolContext& context, std::string_view name,
                               const base::Json& arguments);

// The sub-agent's tool face in byte order.
std::vector<std::string> face_tool_names(const ChildPathPolicy& policy);

// The child gate's verdict on a path tool's path (reads for list_dir,
// read_file and search_files, writes for edit_file and create_file): audited,
// counted, and the refusal text when it refuses; none when allowed or when
// the tool is not a path tool. Used again for a path the runner rebased.
std::optional<std::string> child_gate_path_check(ToolContext& context, std::string_view tool,
                                                 std::string_view path);

// The child gate's verdict on a sub-agent's shell command, and its reason
// (empty for allow).
struct ChildVerdict {
  AuditVerdict verdict = AuditVerdict::allow;
  std::string reason;
};

// Judges a command as the child gate does, without auditing or counting:
// the command made ready for the rules (normalize_quotes), then the rules in
// list order on the whole text and on each piece cut at "&&", "||", ";",
// "|", a line break and "&"; the first rule that hits decides (deny or
// severe, "dangerous_command(<reason>)"). With no hit, every redirect target
// is checked as a write. A rule that cannot finish its match hits.
ChildVerdict child_command_verdict(const ChildPathPolicy& policy, std::string_view command);

// The argument readers. Each reads one key of the argument object and fails
// with KernelError::ToolArgs: "missing required argument `<key>`" or
// "argument `<key>`: <what was found instead>".
namespace tool_args {

tl::expected<std::string, KernelError> required_text(const base::Json& args, std::string_view tool,
                                                     std::string_view key);
tl::expected<std::optional<std::string>, KernelError> optional_text(const base::Json& args,
                                                                    std::string_view tool,
                                                                    std::string_view key);
tl::expected<std::optional<std::size_t>, KernelError> optional_count(const base::Json& args,
                                                                     std::string_view tool,
                                                                     std::string_view key);
tl::expected<bool, KernelError> optional_flag(const base::Json& args, std::string_view tool,
                                              std::string_view key);
tl::expected<std::vector<std::string>, KernelError> text_list(const base::Json& args,
                                                              std::string_view tool,
                                                              std::string_view key);
tl::expected<TodoAction, KernelError> todo_action(const base::Json& args, std::string_view tool,
                                                  std::string_view key);
tl::expected<SkillsAction, KernelError> skills_action(const base::Json& args, std::string_view tool,
                                                      std::string_view key);
tl::expected<std::vector<BatchCall>, KernelError> batch_calls(const base::Json& args,
                                                              std::string_view tool,
                                                              std::string_view key);
tl::expected<base::Json, KernelError> argument_object(const base::Json& args, std::string_view tool,
                                                      std::string_view key);

}  // namespace tool_args

}  // namespace kavrik
