#pragma once
// WorkflowStarter: the one operation that brings runs into being. start()
// checks the definition (through a cache of the graphs that passed, so an
// unchanged definition is checked once), writes the run's row, logs its
// start and hands the run to the engine, returning once the run settled.
// An idempotency key makes repeated starts return the run it first started.
//
// Threading: use from the runtime's RunLoop thread; every reference must
// outlive the starter.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "stenza/definition_validator.h"
#include "stenza/errors.h"
#include "stenza/execution_log.h"
#include "stenza/run_starter.h"
#include "stenza/workflow_database.h"
#include "stenza/workflow_engine.h"

namespace stenza {

// The idempotency key already started a run of another definition.
class IdempotencyKeyConflict : public StenzaError {
 public:
  IdempotencyKeyConflict(std::string key, std::string runId, std::string definitionId);
  const std::string& key() const { return _key; }
  const std::string& runId() const { return _runId; }
  const std::string& definitionId() const { return _definitionId; }

 private:
  std::string _key, _runId, _definitionId;
};

// A new run of a retired definition.
class WorkflowDefinitionRetired : public StenzaError {
 public:
  WorkflowDefinitionRetired(std::string definitionId, std::string name);
  const std::string& definitionId() const { return _definitionId; }
  const std::string& name() const { return _name; }

 private:
  std::string _definitionId, _name;
};

class WorkflowStarter final : public RunStarter {
 public:
  static constexpr std::size_t kValidationCacheSize = 256;

  WorkflowStarter(WorkflowDatabase& database, WorkflowEngine& engine,
                  WorkflowExecutionLogger& logger, const DefinitionValidator& validator,
                  base::Clock& clock)
      : _database(database),
        _engine(engine),
        _logger(logger),
        _validator(validator),
        _clock(clock) {}

  // Starts (or finds) the run and returns its instance id once the run has
  // settled. Throws StateError "Workflow definition not found: <id>",
  // IdempotencyKeyConflict, WorkflowValidationException,
  // WorkflowDefinitionRetired, the insert's error, or the error of the
  // engine's first drive (the row and its "started" line then stay for
  // recovery).
  std::string start(const RunStartRequest& request) override;

  // The run the key started, or none. Throws IdempotencyKeyConflict when it
  // started a run of another definition whose graph text is not `graph`.
  std::optional<std::string> startedBy(const std::string& idempotencyKey,
                                       const std::string& definitionId,
                                       const std::optional<std::string>& graph = std::nullopt);

  // Definition ids whose current graph passed the check, oldest first.
  std::vector<std::string> cachedDefinitions() const { return _cacheOrder; }

 private:
  void checkDefinition(const std::string& definitionId, const std::string& graph);

  WorkflowDatabase& _database;
  WorkflowEngine& _engine;
  WorkflowExecutionLogger& _logger;
  const DefinitionValidator& _validator;
  base::Clock& _clock;
  // Definition id to the digest of the graph text that passed, and the ids
  // in insertion order.
  std::map<std::string, std::string, std::less<>> _cache;
  std::vector<std::string> _cacheOrder;
};

}  // namespace stenza
