#pragma once
// The launch check for a stored API key: a kavrik older than 0.5.1 cannot
// pass an API key on to its model server, so the application asks the
// program its version before it starts it with a key. The check runs the
// program with --version as a child process (directly, no shell, in a
// session of its own), at most 10 s, and never blocks the event loop.
//
// Threading: the GUI thread, which also drives the run loop; `done` runs
// there.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/run_loop.h"
#include "corvanta_app/agent_settings.h"

namespace corvanta {

struct KavrikVersion {
  unsigned long long major = 0, minor = 0, patch = 0;
  auto operator<=>(const KavrikVersion&) const = default;
};

inline constexpr KavrikVersion kApiKeyMinVersion{0, 5, 1};

// The first "kavrik <n>.<n>.<n>" in the program's output; nullopt when
// there is none (or a number is too large to hold, which counts as new).
std::optional<KavrikVersion> kavrikVersionIn(std::string_view output);

// The refusal for a kavrik of that version at that path, or nullopt when
// the version is new enough. `bundled` is the run tree's own kavrik.
std::optional<std::string> apiKeyProblemText(const KavrikVersion& version,
                                             const std::string& program,
                                             const std::optional<std::string>& bundled);

// Why this agent program cannot use an API key, or nullopt. Only a bare
// program (exactly one word) is run; a program that cannot run, prints no
// version or takes longer than `limit` gives nullopt (a late one is killed
// with its process group and reaped). `done` always runs through the loop,
// never inside this call. The loop must outlive the check.
void apiKeyProblem(base::RunLoop& loop, const std::vector<std::string>& agentWords,
                   const AgentPlaces& places, std::function<void(std::optional<std::string>)> done,
                   base::Duration limit = base::Duration{10'000});

}  // namespace corvanta
