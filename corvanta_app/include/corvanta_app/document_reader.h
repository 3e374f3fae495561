#pragma once
// Reading one document page through a second, short-lived kavrik: its home
// `kavrik_read_home` is rewritten for the document model, it starts with its
// host tools off in a fresh temporary "cv_read…" folder, reads the page over
// ACP (readThroughAcp) and is stopped with the process's own stop (end of
// input, then SIGTERM, then SIGKILL of its group). The folder is removed
// once the agent has exited, on every path, also when the caller has gone.
//
// Threading: the GUI thread that drives the run loop; `done` runs there.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>
#include "base/json.h"
#include "base/run_loop.h"
#include "corvanta_app/agent_process.h"
#include "corvanta_app/agent_settings.h"
#include "corvanta_core/acp/extract_acp.h"
#include "corvanta_core/vision/extraction.h"

namespace corvanta {

struct AgentReadSetup {
  AgentSettings settings;
  // The settings root; the reading home is kavrik_read_home under it.
  std::filesystem::path root;
  // The backend's stored API key; empty when none.
  std::string apiKey;
  // The user's own kavrik configuration (defaultKavrikConfig), or none.
  std::optional<std::filesystem::path> userConfig;
  // The child's environment before KAVRIK_HOME and KAVRIK_API_KEY are set.
  std::map<std::string, std::string> environment;
  // Where the "cv_read…" folder is made.
  std::filesystem::path temporaryRoot = std::filesystem::temp_directory_path();
  AgentProcessOptions process;
  AcpReadLimits limits;
};

// Why reading through the agent failed: the message as the person reads it,
// and whether the caller may ask Ollama directly instead (the backend is
// "ollama" and the agent takes no images or did not start).
struct AgentReadFailure {
  std::string message;
  bool fallBack = false;
};

using AgentReadResult = tl::expected<base::Json, AgentReadFailure>;

// The reading kavrik's arguments after the program's own words: acpArguments
// with the document model and the host tools off.
std::vector<std::string> readerArguments(const AgentSettings& settings);

// Reads the page (JPEG bytes) for the request. `done` runs once, after the
// agent has exited and its folder is gone. The result stops the reading
// for a caller that went away: `done` is then never called, and the agent
// and its folder still go.
std::function<void()> readThroughAgent(base::RunLoop& loop, AgentReadSetup setup,
                                       const ExtractRequest& request,
                                       std::vector<std::uint8_t> jpeg,
                                       std::function<void(AgentReadResult)> done);

}  // namespace corvanta
