/*
 * Answers the host's questions about the model engine: how the decider works, which engine is
 * active and whether a model can see images. Each answer is worked out anew from the current
 * options and nothing is kept between calls.
 */
#include "kavrik_coding/coding_harness.h"

#include <algorithm>
#include <vector>

#include "kavrik_agent/decider/decider_mode.h"
#include "kavrik_conversation/config/backend_choice.h"
#include "kavrik_conversation/ollama/ollama_api.h"
#include "kavrik_conversation/text/env_lookup.h"
#include "kavrik_tools/web/egress_log.h"

namespace kavrik::coding {

std::optional<std::string> CodingHarness::describe_decider() const {
  return describe_decider_mode(options().config.decider);
}

base::Json CodingHarness::engine_meta(bool offline) const {
  const Config config = options().config;
  const EnvLookup& env = options().env.env;
  const ActiveEngine engine = active_engine(env, config);
  // A url that cannot be parsed gives no destination; the host is then null and local is false.
  const std::optional<EgressEntry> destination = parse_url_lenient(engine.url, "engine");

  base::Json described = base::Json::object();
  described["label"] = std::string(engine.label);
  // This record goes out to the client, so the url passes through url_for_display first.
  described["url"] = url_for_display(engine.url);
  described["host"] = destination ? base::Json(destination->destination) : base::Json(nullptr);
  described["local"] = destination && destination->local;
  base::Json kavrik = base::Json::object();
  kavrik["engine"] = std::move(described);
  // A session can switch offline on but not off: its own flag is joined by "or" with the setting
  // from the environment and the config.
  kavrik["offline"] = offline || offline_mode(env, config.offline_mode, config.forced_offline);
  base::Json meta = base::Json::object();
  meta["kavrik"] = std::move(kavrik);
  return meta;
}

// Blocks until the query ends, which is why the prompt handler calls it on a worker thread.
VisionSupport CodingHarness::model_supports_vision(const std::string& model) const {
  const std::optional<std::vector<std::string>> capabilities =
      query_model_capabilities_blocking(options().env.env, options().config, model);
  // No list means the question went unanswered, which is not a no; a list without "vision", even
  // an empty one, is.
  if (!capabilities) return VisionSupport::unknown;
  const bool vision =
      std::find(capabilities->begin(), capabilities->end(), "vision") != capabilities->end();
  return vision ? VisionSupport::yes : VisionSupport::no;
}

}  // namespace kavrik::coding
