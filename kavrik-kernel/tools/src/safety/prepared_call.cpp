#include "kavrik_tools/safety/prepared_call.h"

#include <array>

namespace kavrik {
namespace {

// In the order of the variants.
constexpr std::array<std::string_view, std::variant_size_v<PreparedCall>> kToolNames = {
    "create_file", "read_file",    "edit_file",     "list_dir",  "run_bash",
    "todo",        "skills",       "enable_tools",  "finish",    "append_file",
    "delete_file", "search_files", "web_search",    "web_fetch", "web_search_multi",
    "batch_tools", "memory_store", "memory_recall", "mcp_call"};

template <typename T>
concept HasPath = requires(const T& value) {
  value.path;
};

}  // namespace

std::string_view prepared_tool_name(const PreparedCall& call) { return kToolNames[call.index()]; }

GateCall gate_call(const PreparedCall& call) {
  GateCall gate{std::string(prepared_tool_name(call)), {}, {}};
  std::visit(
      [&](const auto& fields) {
        using Fields = std::decay_t<decltype(fields)>;
        if constexpr (std::is_same_v<Fields, prepared::RunBash>) {
          gate.command = fields.command;
        } else if constexpr (HasPath<Fields>) {
          gate.path = fields.path;
        }
      },
      call);
  return gate;
}

SafetyVerdict safety_gate(SafetyGate& gate, const PreparedCall& call,
                          const std::filesystem::path& workdir) {
  return safety_gate(gate, gate_call(call), workdir);
}

}  // namespace kavrik
