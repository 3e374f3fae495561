#pragma once
// The one way kavrik starts a thread for a turn of the turn loop (the ACP
// host's prompt turns through start_hosted_turn, the web chat's turns):
// detached, with a stack of its own size and a name that thread lists show.
//
// Threading: start from any thread; the body runs on the new thread.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kavrik {

inline constexpr std::size_t kTurnThreadStack = std::size_t{2} << 20;

// The name as the system keeps it: at most 15 bytes, never a cut UTF-8
// sequence.
std::string thread_name_for_system(std::string_view name);

// Starts `body` on a detached thread with a 2 MiB stack named `name`. An
// exception that leaves `body` is caught and logged. False (and `body` not
// run) when the thread cannot be started.
bool start_turn_thread(std::string_view name, std::function<void()> body);

}  // namespace kavrik
