#include "kavrik_tools/safety/prepared_call.h"

namespace kavrik {
namespace {

template <typename T>
concept HasPath = requires(const T& value) {
  value.path;
};

}  // namespace

std::string_view prepared_tool_name(const PreparedCall& call) {
  return tool_name_word(prepared_tool(call));
}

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
