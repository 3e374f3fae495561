#pragma once
// ConnectorPollTriggerActivator: CONNECTOR_POLL_TRIGGER nodes would poll a
// connector's source. No sources exist in this engine (the registry is made
// empty and nothing adds to it), so every activation with a connector id
// fails, and the lifecycle records such a node as not active.
//
// Threading: use from the engine's RunLoop thread.

#include <set>
#include <string>

#include "stenza/trigger_activator.h"

namespace stenza {

// Connector ids that have a pollable source.
class PollableSourceRegistry {
 public:
  bool has(const std::string& connectorId) const { return _ids.count(connectorId) != 0; }

 private:
  std::set<std::string> _ids;
};

class ConnectorPollTriggerActivator final : public ValidatingTriggerActivator {
 public:
  explicit ConnectorPollTriggerActivator(PollableSourceRegistry sources = {})
      : _sources(std::move(sources)) {}

  std::string nodeType() const override { return "CONNECTOR_POLL_TRIGGER"; }
  NodeTypeRulesPtr rules() const override;
  void activate(const base::Json& config, const std::string& triggerNodeId,
                const std::string& workflowId) override;
  void deactivate(const std::string&, const std::string&) override {}
  void shutdown() override {}

 private:
  PollableSourceRegistry _sources;
};

}  // namespace stenza
