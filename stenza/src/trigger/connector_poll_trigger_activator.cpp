/*
 * Checks a connector poll trigger's config when its workflow is activated, and keeps no state of
 * its own. A missing, non-string or empty connectorId is a TriggerConfigError.
 */
#include "stenza/connector_poll_trigger_activator.h"

#include "stenza/builtin_node_rules.h"

namespace stenza {

NodeTypeRulesPtr ConnectorPollTriggerActivator::rules() const {
  static const NodeTypeRulesPtr shared = std::make_shared<const ConnectorPollTriggerRules>();
  return shared;
}

void ConnectorPollTriggerActivator::activate(const base::Json& config, const std::string&,
                                             const std::string&) {
  auto id = config.find("connectorId");
  if (id == config.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
    throw TriggerConfigError("CONNECTOR_POLL_TRIGGER requires a non-empty \"connectorId\" string.");
  }
  const auto& connectorId = id->get_ref<const std::string&>();
  // A well-formed id that is absent from _sources is a StateError instead, so connectors have to
  // be registered before the workflows that name them are activated.
  if (!_sources.has(connectorId)) {
    throw StateError("CONNECTOR_POLL_TRIGGER: no PollableSource registered for connectorId \"" +
                     connectorId +
                     "\". Did the connector get added before the workflow activated?");
  }
  // No source offers polling in this engine; a registered one arms nothing.
}

}  // namespace stenza
