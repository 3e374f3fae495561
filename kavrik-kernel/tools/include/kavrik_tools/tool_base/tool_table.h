#pragma once
// The tool table: one row per built-in tool, and the only place that
// registers one. A row holds what every other part of the agent asks of a
// tool: its name and group, the foreign names that map onto it, the schema
// the model is offered, the reader of its arguments, the handler that runs
// it, and what the gates need to know of it. The definitions, the alias
// map, the intake, the executor and the child gate all read the table.
//
// The rows are filled in by the tools folder, which holds the readers and
// handlers (tools/tool_table.cpp); everything else reads them through the
// functions below.
//
// Adding a tool: see "Where new things go" in the README (an enumerator and
// its word in safety/tool_name.h, a PreparedCall variant, a row in the
// table, the tool's own file with its handler).
//
// Threading: the table is constexpr and shared read-only.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <base/json.h>
#include <tl/expected.hpp>

#include "kavrik_conversation/errors/kernel_error.h"
#include "kavrik_tools/safety/prepared_call.h"
#include "kavrik_tools/safety/tool_name.h"
#include "kavrik_tools/tool_base/tool_category.h"
#include "kavrik_tools/tool_base/tool_context.h"
#include "kavrik_tools/tool_base/tool_result.h"

namespace kavrik {

// Core tools are offered from the start; optional ones once enabled.
enum class ToolGroup : std::uint8_t { core, optional };

// How one parameter is declared in the schema.
enum class ParamForm : std::uint8_t { Text, Number, Boolean, TextList, ObjectList, Object, Choice };

struct ToolParam {
  std::string_view name;
  ParamForm form;
  bool required = false;
  std::span<const std::string_view> choices = {};
};

// What a sub-agent's child gate checks of the call's path argument.
enum class ChildPathCheck : std::uint8_t { none, read, write };

// Reads the call's argument object (already coerced) into its variant;
// fails with KernelError::ToolArgs.
using ToolReader = tl::expected<PreparedCall, KernelError> (*)(const base::Json& args);
// Runs a call of the row's own variant; never throws for an expected
// failure, which is a result with its outcome.
using ToolHandler = ToolResult (*)(ToolContext& context, PreparedCall& call);

// What a call of the tool does, as a front end shows it (the icon of an
// editor's card).
enum class ToolActivity : std::uint8_t { read, edit, remove, search, execute, think, fetch, other };

// What a call changes of the file its "path" argument names, as a diff:
// nothing to show, the "old" text replaced by the "new" one, or the
// "content" written (the appended text alone for an append).
enum class ToolChange : std::uint8_t { none, replace, content };

// How a front end shows a call: what it does, the text arguments whose
// text completes its title (the first that holds a text; an empty name is
// none), whether its "path" argument names the one file it touches, and
// what it changes of that file. The defaults are those of a tool the
// table does not know.
struct ToolShow {
  ToolActivity activity = ToolActivity::other;
  std::string_view detail = "path";
  std::string_view detail_fallback = "file";
  bool names_file = false;
  ToolChange change = ToolChange::none;
};

// One tool and every fact the agent knows of it. Rows are written with
// designated initialisers; a fact left out takes the default below.
struct ToolRow {
  ToolName name;
  ToolGroup group;
  // The turn category whose tools it is one of (tool_category.h); none for
  // the tools that every task turn offers (base_face) and for nothing else.
  std::optional<ToolCategory> category = std::nullopt;
  // Foreign names (whole, case-sensitive) that mean this tool.
  std::span<const std::string_view> aliases = {};
  std::string_view description;
  std::span<const ToolParam> params;
  // Appended to the missing-argument text; may be empty.
  std::string_view call_example = {};
  ToolReader read = nullptr;
  ToolHandler run = nullptr;
  // The tool face's view (tool_face.h): offered by every task turn; its
  // place in a question turn's set, 1 first (0: not offered there); counts
  // as acting (a sub-agent kept from acting loses it); dropped from the
  // offer of an agent that runs offline.
  bool base_face = false;
  std::uint8_t question_place = 0;
  bool acting = false;
  bool dropped_offline = false;
  // The gates' view: the safety gate's and the child gate's path checks,
  // whether calling it from outside a sub-agent's face counts as severe, and
  // whether it reaches the network (a batch runs such items on threads of
  // their own).
  GatePath gate_path = GatePath::none;
  ChildPathCheck child_path = ChildPathCheck::none;
  bool severe_outside_face = false;
  bool network = false;
  ToolShow show = {};
};

// Every built-in tool, in ToolName order (core tools first, each group in
// its offering order).
std::span<const ToolRow> tool_table();

// The row of a tool.
const ToolRow& tool_row(ToolName name);

// The row of an exact built-in name; null for any other text.
const ToolRow* find_tool_row(std::string_view word);

// The names of the rows that `holds`, in table order.
std::vector<std::string_view> tool_names_where(bool (*holds)(const ToolRow& row));

// How a call of the exact name is shown: a built-in tool's row, the few
// memory tools that host servers offer under plain names (memory_list,
// memory_save, memory_forget, memory_search), else the defaults.
ToolShow tool_show(std::string_view word);

// What the safety gate reads of the call: its tool name, path and command,
// and its row's path check.
GateCall gate_call(const PreparedCall& call);

// safety_gate on a prepared call.
SafetyVerdict safety_gate(SafetyGate& gate, const PreparedCall& call,
                          const std::filesystem::path& workdir);

}  // namespace kavrik
