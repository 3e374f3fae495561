#pragma once
// ToolContext: the part of an agent that its tool calls run against — the
// two folders (the working directory, against which every path argument is
// resolved, and the launch folder, where the agent keeps its own files),
// file access, the shell settings, the web and MCP clients, skills, hooks,
// the safety gate, the sub-agent's policy with its refusal counters and
// breaker, and the outcome of the last call.
//
// Threading: one per agent; a tool call has exclusive access to it for its
// whole duration (one call at a time per agent). The web client and the MCP
// caller are shared with the threads of a batch's network calls, which only
// read them.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/clock.h>
#include <base/json.h>

#include "kavrik_conversation/text/env_lookup.h"
#include "kavrik_tools/hooks/hook_files.h"
#include "kavrik_tools/hooks/hook_runner.h"
#include "kavrik_tools/safety/audit_log.h"
#include "kavrik_tools/safety/path_access.h"
#include "kavrik_tools/safety/safety_gate.h"
#include "kavrik_tools/safety/safety_policy.h"
#include "kavrik_tools/tool_base/file_access.h"
#include "kavrik_tools/tool_base/file_backups.h"
#include "kavrik_tools/tool_base/skill.h"
#include "kavrik_tools/tool_base/tool_result.h"

namespace kavrik {

// The web search client (back-ends, HTTP client, cache, egress log, offline
// flag); defined by the web tools.
class SearchClient;

// What the tools need of the MCP client: one call of a server's tool, its
// answer text (failures included, as bracketed texts). Safe to call from
// several threads at once.
class McpToolCaller {
 public:
  virtual ~McpToolCaller() = default;
  virtual std::string mcp_call_tool(std::string_view server, std::string_view tool,
                                    const base::Json& args,
                                    const std::filesystem::path& workdir) = 0;
  // The same call with its outcome. A caller that knows how its call ended
  // says so; by default the outcome is read from the answer's tag, as of
  // any text from outside.
  virtual ToolResult mcp_call_result(std::string_view server, std::string_view tool,
                                     const base::Json& args, const std::filesystem::path& workdir) {
    return outside_tool_result(mcp_call_tool(server, tool, args, workdir));
  }
};

// How much of one file read_file has returned.
struct ReadRecord {
  std::uint64_t bytes_read = 0;
  std::uint32_t reads = 0;
  std::uint32_t hints = 0;
  bool noticed = false;
};

// The read budget of read_file.
struct CrawlLimits {
  // The budget is this many times the file size, within floor and cap.
  std::uint64_t factor = 2;
  std::uint64_t floor = 65536;
  std::uint64_t cap = 524288;
  // What a read returns once the budget is spent.
  std::size_t capped_chars = 2000;
  // The read numbers that get a hint.
  std::array<std::uint32_t, 2> hint_reads = {4, 10};
};

struct ToolContext {
  // Both folders start as `workdir`; the gate is the agent's.
  ToolContext(std::filesystem::path workdir, SafetyGate gate);

  std::filesystem::path workdir;
  std::filesystem::path launch_dir;
  std::filesystem::path home_dir;
  // Never null.
  std::shared_ptr<FileAccess> fs = std::make_shared<LocalFiles>();
  std::map<std::string, ReadRecord> read_records;
  CrawlLimits crawl_limits;
  std::chrono::milliseconds bash_timeout{std::chrono::seconds(120)};
  // Set by the host when the user stops the turn; may be null.
  std::shared_ptr<std::atomic<bool>> stop_flag;
  bool slim_output = false;
  bool edit_match = true;
  // Optional tools enabled so far, in order; only grows.
  std::vector<std::string> enabled_tools;
  // May be null (no web access configured).
  std::shared_ptr<SearchClient> web;
  // May be null (no MCP servers).
  std::shared_ptr<McpToolCaller> mcp;
  std::filesystem::path program_dir;
  // Never null; the trash names of delete_file read the time of day.
  std::shared_ptr<const base::Clock> clock = std::make_shared<base::SystemClock>();
  // The backups this agent made; only these may be replaced.
  BackupLedger backups;
  std::vector<Skill> builtin_skills;
  bool path_rebase = false;
  HookSet hooks;
  HookRunOptions hook_options;
  SafetyGate gate;
  ToolOutcome outcome = ToolOutcome::ok();
  // The outcomes of the items of the last batch_tools call, in item order.
  std::vector<ToolOutcome> batch_outcomes;
  // Installed by the turn loop: the answer for a tool name the model may
  // not call now (an invalid name, a disabled tool, one not offered in the
  // turn), or none. The items of a batch pass it like the model's own
  // calls; may be empty.
  std::function<std::optional<std::string>(std::string_view name)> availability_check;

  // Present only for a sub-agent, with its audit log.
  std::optional<ChildPathPolicy> child_policy;
  std::optional<AuditLog> audit_log;
  std::uint64_t soft_refusal_limit = 0;
  std::uint64_t soft_refusals = 0;
  std::uint64_t severe_refusals = 0;
  bool breaker_tripped = false;
  std::optional<std::string> breaker_cause;
};

// Whether two folders are the same, compared component by component (a
// trailing separator or a "." component makes no difference).
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// launch_dir joined with "sources": where web_fetch saves page texts.
std::filesystem::path sources_folder(const ToolContext& context);

}  // namespace kavrik
