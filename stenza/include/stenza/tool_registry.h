#pragma once
// Tools that TOOL_INVOKE nodes call. ToolDefinitionRegistry reads tool
// definitions from tool_definitions (this engine never writes them);
// ToolCatalog keeps an in-memory list of the tools workflows offer, one entry
// per registered workflow, following the workflow registry's events.
//
// Threading: use from the RunLoop's thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "stenza/broadcast.h"
#include "stenza/workflow_database.h"
#include "stenza/workflow_registry.h"

namespace stenza {

enum class ToolBackingKind { primitive, workflow };

std::string_view toStorage(ToolBackingKind kind);
// Throws FormatError "Unknown tool backing kind "<text>"" for other texts.
ToolBackingKind toolBackingKindFromStorage(std::string_view text);

struct ToolParameter {
  std::string name;
  std::string type = "string";
  std::optional<std::string> description;
  bool required = true;
  std::optional<std::vector<std::string>> enumValues;
  std::optional<base::Json> defaultValue;
  base::Json extra = base::Json::object();

  // Throws TypeError when a known key holds a value of the wrong type.
  static ToolParameter fromMap(const base::Json& map);
  base::Json toMap() const;
};

struct ToolDefinition {
  std::string id;
  std::string displayName;
  std::string llmDescription;
  ToolBackingKind backingKind = ToolBackingKind::primitive;
  std::string backingRef;
  base::Json boundConfig = base::Json::object();
  std::vector<ToolParameter> parameterSchema;

  base::Json toMap() const;
};

class ToolDefinitionRegistry {
 public:
  explicit ToolDefinitionRegistry(WorkflowDatabase& database) : _database(database) {}

  // nullopt for an unknown id; throws for a row that cannot be read
  // (unknown backing kind, JSON that does not parse, mistyped parameters).
  std::optional<ToolDefinition> get(const std::string& toolId);
  void dispose() {}

 private:
  WorkflowDatabase& _database;
};

struct ToolCatalogEntry {
  std::string name;
  std::string kind;
  std::string category;
  std::string description;
  base::Json inputs = base::Json::object();
  base::Json outputs = base::Json::object();
  std::vector<std::string> handles;
  bool idempotent = false;
  base::Json provenance = base::Json::object();

  static ToolCatalogEntry forWorkflow(const RegisteredWorkflow& workflow);
  base::Json toMap() const;
};

class ToolCatalog {
 public:
  explicit ToolCatalog(std::vector<ToolCatalogEntry> builtIns = {});

  // Loads every registered workflow and follows the registry's events. The
  // registry must outlive the catalog or its dispose().
  void attach(WorkflowRegistry& registry);
  std::vector<ToolCatalogEntry> entries() const;
  base::Json toMap(const base::Clock& clock) const;
  void dispose() { _subscription.cancel(); }

 private:
  void put(const RegisteredWorkflow& workflow);

  std::vector<ToolCatalogEntry> _builtIns;
  std::vector<ToolCatalogEntry> _workflows;
  Subscription _subscription;
};

}  // namespace stenza
