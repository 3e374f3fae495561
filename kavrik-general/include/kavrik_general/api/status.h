#pragma once
// GET /api/status: what the web page shows about the server at a glance,
// built afresh for every request but for the model list, which is kept for
// a short time (ModelProbeCache): the version, whether a chat turn runs,
// the model server's models and whether it answers, the engine, the current
// session and work folder, the offline and cloud settings, whether a
// question waits, the chat preferences and what speech input can do. It
// never fails: problems show inside the answer, always with status 200.
//
// The model list is probed on a thread of its own, bounded by 3 seconds
// from its start: a stalled model server delays the answer by at most that
// and never holds the request's thread past it.
//
// Threading: the handler runs on the server's worker threads; the probe on
// a detached thread that keeps only its own copies.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <base/json.h>
#include <kavrik_conversation/config/config.h>
#include <kavrik_conversation/ollama/ollama_api.h>

#include "kavrik_general/api/api_state.h"
#include "kavrik_general/api/model_probe_cache.h"
#include "kavrik_general/api/reply.h"

namespace kavrik::general {

// The bound of one model-list probe.
inline constexpr std::chrono::milliseconds kStatusProbeLimit{3000};

// GET <base_url without trailing "/">/models with "Authorization: Bearer
// <key>" when a key is given.
ModelProbe probe_openai_models(const std::string& base_url, const std::string& api_key,
                               std::chrono::milliseconds limit = kStatusProbeLimit);

// GET <base_url without trailing "/">/api/tags; the names through
// ollama_model_names.
ModelProbe probe_ollama_models(const std::string& base_url, const Config& config,
                               std::chrono::milliseconds limit = kStatusProbeLimit);

// One name per model: records sharing a digest (or, without one, a name)
// are one model, named by the record whose tag has a short name in the
// configuration, else one not ending in ":latest", else the shortest (the
// first on a tie); each reported by its short name when it has one.
std::vector<std::string> ollama_model_names(const std::vector<ModelInfo>& records,
                                            const Config& config);

// The answer of GET /api/status.
base::Json status_json(ApiState& state);

Reply handle_status(ApiState& state);

}  // namespace kavrik::general
