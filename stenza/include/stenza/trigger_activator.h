#pragma once
// TriggerActivator: the interface of the objects that watch for the
// condition of one kind of trigger node (types ending in "_TRIGGER") and start
// runs of the node's workflow when it occurs. TriggerLifecycleManager hands
// every trigger node of an active workflow to the activator of its type.
// Activators keep per-trigger state under "<workflow id>|<trigger node id>",
// so one workflow may hold several triggers of one type.
//
// Threading: use from the engine's RunLoop thread.

#include <memory>
#include <string>

#include "base/json.h"
#include "stenza/errors.h"
#include "stenza/node_type_rules.h"

namespace stenza {

// A trigger configuration that cannot be used; what() is the fixed message.
class TriggerConfigError : public StenzaError {
 public:
  using StenzaError::StenzaError;
};

class TriggerActivator {
 public:
  virtual ~TriggerActivator() = default;

  virtual std::string nodeType() const = 0;
  // Starts watching for one trigger node; `config` is the node's "config"
  // object. Returns once the trigger is armed. Throws TriggerConfigError or
  // StateError (or the error of what it relies on) when it cannot be armed.
  virtual void activate(const base::Json& config, const std::string& triggerNodeId,
                        const std::string& workflowId) = 0;
  // Stops that trigger; a pair the activator does not hold is ignored.
  virtual void deactivate(const std::string& triggerNodeId, const std::string& workflowId) = 0;
  // Stops everything for good.
  virtual void shutdown() = 0;
};

class ValidatingTriggerActivator : public TriggerActivator {
 public:
  virtual NodeTypeRulesPtr rules() const = 0;
};

using TriggerActivatorPtr = std::shared_ptr<TriggerActivator>;

namespace detail {
// "<workflow id>|<trigger node id>".
inline std::string triggerKey(const std::string& workflowId, const std::string& triggerNodeId) {
  return workflowId + "|" + triggerNodeId;
}
}  // namespace detail

}  // namespace stenza
