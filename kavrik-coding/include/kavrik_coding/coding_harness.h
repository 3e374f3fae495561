#pragma once
// CodingHarness: what the ACP agent's sessions share in one `kavrik acp`
// process. It is the agent layer's session agent factory (a fresh agent
// for each prompt turn of a session, built from the turn policy with its
// built-in skills, the configuration, the --ctx value and the --host-tools
// switch), and answers the three things the ACP side asks besides: the
// decider's description, the engine that serves the model (for "_meta")
// and whether the model takes images.
//
// Threading: immutable after construction, so sessions may call it from
// their turn threads at once. model_supports_vision blocks while the model
// server is asked.
#include <optional>
#include <string>
#include <utility>

#include <base/json.h>

#include "kavrik_agent/hosting/session_agent_factory.h"

namespace kavrik::coding {

enum class VisionSupport { yes, no, unknown };

class CodingHarness : public SessionAgentFactory {
 public:
  explicit CodingHarness(SessionAgentOptions options) : SessionAgentFactory(std::move(options)) {}

  // The decider's one-line description; none when it is off.
  virtual std::optional<std::string> describe_decider() const;

  // {"kavrik": {"engine": {"label", "url", "host", "local"}, "offline"}}:
  // the engine that serves the model, its URL without credentials, its host
  // and port (null when the URL does not parse) and whether that is this
  // machine; offline when `offline` is set or the configuration says so.
  virtual base::Json engine_meta(bool offline) const;

  // Whether the model server lists "vision" among the model's
  // capabilities; unknown when it cannot be asked.
  virtual VisionSupport model_supports_vision(const std::string& model) const;
};

}  // namespace kavrik::coding
