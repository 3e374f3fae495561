#pragma once
// The log target of the coding host.

namespace kavrik::coding::detail {

inline constexpr const char* kAgentLog = "kavrik_coding";

}  // namespace kavrik::coding::detail
