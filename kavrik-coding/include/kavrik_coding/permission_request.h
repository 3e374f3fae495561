#pragma once
// The records of one permission question of a coding turn: the ACP
// session/request_permission parameters (the tool call the question is
// about and the three options allow, allow_all and deny), the asking file
// "<id>.asking.json" that stands in the sessions folder while the question
// is open, and the choice read from the client's answer.
//
// The question is shown as the tool call that was announced last and is
// still pending (its id, diff, locations and arguments); when none is
// pending it gets an id of its own, "permission_<n>".
//
// Threading: pure functions, safe from any thread.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <base/clock.h>
#include <base/json.h>

#include "kavrik_coding/json_rpc.h"
#include "kavrik_tools/safety/safety_policy.h"

namespace kavrik::coding {

// A tool call announced to the client whose result has not come yet.
struct PendingToolCall {
  std::string tool;
  base::Json arguments;
  std::string id;
};

// The "toolCall" of the request: pending status, title "<action>: <target>",
// the tool's kind, rawInput {tool, action, target, workdir[, args]}, and for
// a pending call its content (diff, URL, command or arguments) and
// locations. `pending` may be null; `ask_count` numbers the question.
base::Json permission_tool_call(const PermissionRequest& question, const PendingToolCall* pending,
                                std::uint64_t ask_count, std::string_view cwd);

// [{"optionId": "allow", ...}, {"optionId": "allow_all", ...}, {"optionId": "deny", ...}].
base::Json permission_options(std::string_view tool);

// The asking file's record {tool, args, asked_at}: the pending call's name
// and arguments (the question's tool and null when none is pending) and
// the local time in RFC 3339 form.
base::Json asking_record(const PermissionRequest& question, const PendingToolCall* pending,
                         base::WallTime asked_at);

// RFC 3339 local time with the zone's offset and as many fractional digits
// as the time needs (none, 3, 6 or 9): 2026-03-14T10:30:05.250+01:00.
std::string rfc3339_local(base::WallTime time);

struct PermissionOutcome {
  PermissionAnswer answer = PermissionAnswer::deny;
  // The client answered "cancelled": the turn is to stop.
  bool cancelled = false;
};

// The client's answer: "selected" with the option "allow" or "allow_all"
// (compared byte for byte) allows; any other option, "cancelled", a
// malformed answer or an error denies.
PermissionOutcome permission_outcome(const RpcOutcome& answer);

// <sessions>/<id>.asking.json.
std::filesystem::path asking_file(const std::filesystem::path& sessions_dir,
                                  std::string_view session_id);

}  // namespace kavrik::coding
