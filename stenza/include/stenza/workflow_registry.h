#pragma once
// WorkflowRegistry: the catalogue of workflow definitions, one row of
// workflow_definitions each. Registering inserts a new id or rewrites every
// column of an existing one, then announces it on a broadcast stream. The
// registry does not validate graphs (the caller runs the definition check
// first), but it refuses node ids and types too long for the execution log,
// so that no run can later stall on a log row it cannot write.
//
// Threading: use from the RunLoop's thread; the database must outlive the
// registry.

#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "stenza/broadcast.h"
#include "stenza/definition_status.h"
#include "stenza/errors.h"
#include "stenza/workflow_database.h"

namespace stenza {

struct RegisteredWorkflow {
  std::string workflowId;
  std::string workflowName;
  std::optional<std::string> description;
  std::string graph;
  std::string status;
  std::optional<std::string> source;
  // A JSON object, or nullopt.
  std::optional<base::Json> metadata;
  base::WallTime createdAt;

  // The stored status read as a status.
  DefinitionStatus definitionStatus() const { return definitionStatusByName(status); }

  bool operator==(const RegisteredWorkflow&) const = default;
};

struct WorkflowRegistryEvent {
  enum class Kind { registered, updated };
  Kind kind;
  RegisteredWorkflow workflow;
};

struct WorkflowRegistration {
  std::string name;
  std::string graph;
  std::optional<std::string> description;
  // A new version-4 UUID when absent.
  std::optional<std::string> workflowId;
  std::optional<std::string> source;
  std::optional<base::Json> metadata;
  std::string status = "active";
};

// A registration refused before anything was written.
class WorkflowRegistrationError : public StenzaError {
 public:
  using StenzaError::StenzaError;
};

class WorkflowRegistry {
 public:
  WorkflowRegistry(WorkflowDatabase& database, base::Clock& clock, base::RunLoop& loop);

  // Inserts or rewrites the row, re-reads it and announces it. Throws
  // WorkflowRegistrationError or WriteCheckError (nothing written, nothing
  // announced) for values the tables cannot hold.
  RegisteredWorkflow registerWorkflow(const WorkflowRegistration& registration);
  std::optional<RegisteredWorkflow> get(const std::string& workflowId);
  // One of the rows with that name (the first in table order).
  std::optional<RegisteredWorkflow> getByName(const std::string& name);
  // All rows, or those with the status, in table order.
  std::vector<RegisteredWorkflow> list(const std::optional<std::string>& status = std::nullopt);
  // Registers the row again with a new status; nullopt for an unknown id.
  std::optional<RegisteredWorkflow> setStatus(const std::string& workflowId,
                                              const std::string& status);

  Broadcast<WorkflowRegistryEvent>& events() { return _events; }
  void dispose() { _events.close(); }

 private:
  WorkflowDatabase& _database;
  base::Clock& _clock;
  Broadcast<WorkflowRegistryEvent> _events;
};

}  // namespace stenza
