/*
 * Builds what a client is shown when a tool call needs permission, and turns the client's answer
 * back into a PermissionOutcome. The question consists of permission_tool_call, which describes
 * the call, and permission_options, which lists the choices; permission_outcome later matches the
 * ids of those choices. asking_record and asking_file give the content and the path of a record of
 * the open question. No state is held here: the caller passes in the pending call, the ask count
 * and the time.
 */
#include "kavrik_coding/permission_request.h"

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "acp_params.h"
#include "kavrik_coding/tool_presentation.h"
#include "kavrik_conversation/sessions/session_files.h"
#include "kavrik_tools/safety/tool_name.h"

namespace kavrik::coding {
namespace {

using detail::text_argument;

base::Json text_block(std::string text) {
  base::Json inner = base::Json::object();
  inner["type"] = "text";
  inner["text"] = std::move(text);
  base::Json block = base::Json::object();
  block["type"] = "content";
  block["content"] = std::move(inner);
  return block;
}

// What the client is shown of a pending call: its diff, the URL it fetches,
// the command it runs, or its arguments.
std::optional<base::Json> pending_content(const PendingToolCall& call, std::string_view cwd) {
  if (auto diff = tool_call_diff(call.tool, call.arguments, cwd)) return diff;
  if (is_tool(call.tool, ToolName::web_fetch) || is_tool(call.tool, ToolName::run_bash)) {
    const std::string* detail = tool_call_detail(call.tool, call.arguments);
    // A fetch or a command without its detail gets no content at all; it does not fall through to
    // the argument dump.
    if (!detail) return std::nullopt;
    return text_block(*detail);
  }
  if (call.arguments.is_null() || (call.arguments.is_object() && call.arguments.empty())) {
    return std::nullopt;
  }
  return text_block(base::dumpPretty(call.arguments, 2));
}

base::Json option(std::string_view id, std::string name, std::string_view kind) {
  base::Json made = base::Json::object();
  made["optionId"] = std::string(id);
  made["name"] = std::move(name);
  made["kind"] = std::string(kind);
  return made;
}

}  // namespace

base::Json permission_tool_call(const PermissionRequest& question, const PendingToolCall* pending,
                                std::uint64_t ask_count, std::string_view cwd) {
  base::Json raw = base::Json::object();
  raw["tool"] = question.tool;
  raw["action"] = question.action;
  raw["target"] = question.path;
  raw["workdir"] = question.workdir;
  base::Json call = base::Json::object();
  // Without a pending call the id comes from the count, so the third ask gives permission_3. The
  // caller has to raise the count before each ask to keep these ids apart.
  call["toolCallId"] = pending ? pending->id : fmt::format("permission_{}", ask_count);
  call["kind"] = std::string(tool_kind_text(tool_kind_for(question.tool)));
  call["status"] = "pending";
  call["title"] = question.action + ": " + question.path;
  if (pending) {
    raw["args"] = pending->arguments;
    if (auto content = pending_content(*pending, cwd)) {
      call["content"] = base::Json::array({std::move(*content)});
    }
    base::Json locations = tool_call_locations(pending->tool, pending->arguments, cwd);
    if (!locations.empty()) call["locations"] = std::move(locations);
  }
  call["rawInput"] = std::move(raw);
  return call;
}

// permission_outcome compares against the ids allow and allow_all, so a change here must be made
// there too. The id deny needs no match: it ends in the default outcome.
base::Json permission_options(std::string_view tool) {
  return base::Json::array(
      {option("allow", "Allow", "allow_once"),
       option("allow_all", fmt::format("Allow {} for the rest of this turn", tool), "allow_always"),
       option("deny", "Deny", "reject_once")});
}

base::Json asking_record(const PermissionRequest& question, const PendingToolCall* pending,
                         base::WallTime asked_at) {
  base::Json record = base::Json::object();
  record["tool"] = pending ? pending->tool : question.tool;
  record["args"] = pending ? pending->arguments : base::Json(nullptr);
  record["asked_at"] = rfc3339_local(asked_at);
  return record;
}

std::string rfc3339_local(base::WallTime time) {
  using namespace std::chrono;
  const auto since = duration_cast<nanoseconds>(time.time_since_epoch());
  // Rounds down rather than towards zero, so the nanoseconds stay between 0 and 999999999 before
  // the epoch too: -0.5 s becomes -1 s and 500000000 ns.
  const auto seconds = floor<std::chrono::seconds>(since);
  const auto nanos = (since - seconds).count();
  std::string text = base::formatLocal(
      base::WallTime(duration_cast<system_clock::duration>(seconds)), "%Y-%m-%dT%H:%M:%S");
  // Picks the shortest of 3, 6 or 9 digits that loses nothing: 250000000 gives .250, 250500000
  // gives .250500, and zero gives no fraction.
  if (nanos % 1000000 == 0 && nanos != 0) {
    text += fmt::format(".{:03}", nanos / 1000000);
  } else if (nanos % 1000 == 0 && nanos != 0) {
    text += fmt::format(".{:06}", nanos / 1000);
  } else if (nanos != 0) {
    text += fmt::format(".{:09}", nanos);
  }
  // The offset is the one in force at that moment, not now. The sign is written apart from the
  // magnitude: -12600 s gives 12600 / 3600 = 3 and 1800 / 60 = 30, so -03:30.
  const long offset = base::localUtcOffset(seconds.count());
  const long magnitude = std::labs(offset);
  text +=
      fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', magnitude / 3600, magnitude % 3600 / 60);
  return text;
}

// Expects {"outcome":{"outcome":"selected","optionId":"allow"}}. A failed request, a wrong shape
// or an unknown id yields the default outcome; only "cancelled" sets the second field.
PermissionOutcome permission_outcome(const RpcOutcome& answer) {
  if (!answer || !answer->is_object()) return {};
  const auto outcome = answer->find("outcome");
  if (outcome == answer->end() || !outcome->is_object()) return {};
  const std::string* kind = text_argument(*outcome, "outcome");
  if (!kind) return {};
  if (*kind == "cancelled") return {PermissionAnswer::deny, true};
  if (*kind != "selected") return {};
  const std::string* chosen = text_argument(*outcome, "optionId");
  if (chosen && *chosen == "allow") return {PermissionAnswer::allow, false};
  if (chosen && *chosen == "allow_all") return {PermissionAnswer::allow_all, false};
  return {};
}

std::filesystem::path asking_file(const std::filesystem::path& sessions_dir,
                                  std::string_view session_id) {
  return session_file(sessions_dir, session_id, ".asking.json");
}

}  // namespace kavrik::coding
