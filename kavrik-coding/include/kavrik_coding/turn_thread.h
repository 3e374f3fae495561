#pragma once
// The plain threads the coding host starts for its prompt turns: detached,
// with a stack of their own size and a name that thread lists show.
//
// Threading: start from any thread; the body runs on the new thread.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kavrik::coding {

inline constexpr std::size_t kTurnThreadStack = std::size_t{2} << 20;
inline constexpr std::string_view kTurnThreadName = "kavrik-coding-turn";

// The name as the system keeps it: at most 15 bytes, never a cut UTF-8
// sequence.
std::string thread_name_for_system(std::string_view name);

// Starts `body` on a detached thread with a 2 MiB stack named `name`. An
// exception that leaves `body` is caught and logged. False (and `body` not
// run) when the thread cannot be started.
bool start_turn_thread(std::string_view name, std::function<void()> body);

}  // namespace kavrik::coding
