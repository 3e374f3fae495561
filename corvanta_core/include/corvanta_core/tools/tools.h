#pragma once
// The host tools that the companion MCP server offers the agent, in five
// groups the person switches on in the agent setup. The application keeps
// this catalogue to count the tools of the chosen groups (how many host
// tools the agent may offer); the companion server reuses it for its own
// tool list.
//
// Threading: the catalogue is built once and read-only; safe from any thread.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "corvanta_core/ops/op_id.h"

namespace corvanta {

// In their fixed order.
enum class ToolGroup { core, logic, views, process, data };

inline constexpr ToolGroup kToolGroups[] = {ToolGroup::core, ToolGroup::logic, ToolGroup::views,
                                            ToolGroup::process, ToolGroup::data};

std::string_view toolGroupName(ToolGroup group);
// The label the setup shows, e.g. "Tables and fields".
std::string_view toolGroupLabel(ToolGroup group);
std::optional<ToolGroup> toolGroupNamed(std::string_view name);

// The chosen groups when none were saved.
inline constexpr std::string_view kDefaultToolGroups = "core,logic,views,data,process";

struct ToolDef {
  // The operation's stored word: a tool call runs the operation of its name.
  std::string name;
  ToolGroup group;
  std::string description;
  // A JSON schema object: {"type": "object", "properties": {...}}.
  base::Json schema;
  OpId op;
};

// The operations the agent is not offered as tools: a note is written in the
// outline, a revert is the person's undo of a turn, and a restore is the
// archive page's. Every other operation is exactly one tool.
inline constexpr std::array<OpId, 3> kOpsNotOffered = {OpId::SetNote, OpId::Revert, OpId::Restore};

// The 22 tools, in catalogue order.
const std::vector<ToolDef>& tools();

// The tools whose group is named in `groups`, in catalogue order; names that
// are no group contribute nothing.
std::vector<const ToolDef*> toolsFor(const std::vector<std::string>& groups);

// The group names of a comma-separated text such as "core, logic", each
// trimmed, in the order written (as the settings keep them and the companion
// server takes them with --groups).
std::vector<std::string> toolGroupList(std::string_view groups);

}  // namespace corvanta
