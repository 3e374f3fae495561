#pragma once
// DefinitionValidator: the whole check of a workflow definition before the
// engine accepts it — JSON decoding, the structural check, the parse into a
// WorkflowGraph, then GraphValidator's graph rules and node-type rules. The
// first three stages stop at their first findings; the graph stage reports
// everything it finds.
//
// Which node types are known, and which extra rule sets apply, are asked of
// injected providers at every validation, so executors and trigger
// activators registered later are seen. A registered rule set replaces the
// built-in one of the same node type.
//
// Threading: use from one thread (the runtime's event loop); a validation
// keeps no state between calls.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "stenza/definition_schema_validator.h"
#include "stenza/errors.h"
#include "stenza/graph_validation_error.h"
#include "stenza/node_type_rules.h"
#include "stenza/workflow_graph.h"
#include "stenza/workflow_limits.h"

namespace stenza {

struct DefinitionValidation {
  ValidationFindings errors;
  // Present once the definition parsed, findings or not.
  std::optional<WorkflowGraph> graph;

  bool isValid() const { return errors.empty(); }
};

// Raised by check for a definition with findings. what() is
// "Workflow "<name>" cannot run — its definition is invalid:" and one line
// "  - <finding>" per finding, where <name> is the workflow's name or, when
// the definition did not parse, the caller's context.
class WorkflowValidationException : public StenzaError {
 public:
  WorkflowValidationException(ValidationFindings errors, std::optional<std::string> workflowName,
                              std::string context);

  const ValidationFindings& errors() const { return _errors; }
  const std::optional<std::string>& workflowName() const { return _workflowName; }
  const std::string& context() const { return _context; }

 private:
  ValidationFindings _errors;
  std::optional<std::string> _workflowName;
  std::string _context;
};

// The graph rules over one parsed graph. Made afresh for each validation.
class GraphValidator {
 public:
  // Rule sets are indexed by node type; a later one replaces an earlier one.
  GraphValidator(std::set<std::string> knownNodeTypes,
                 const std::vector<NodeTypeRulesPtr>& ruleSets, WorkflowLimits limits = {});

  ValidationFindings validate(const WorkflowGraph& graph) const;

  // The rule set of a node type, or null.
  const NodeTypeRules* rulesFor(std::string_view nodeType) const;
  const std::set<std::string>& knownNodeTypes() const { return _knownNodeTypes; }
  const WorkflowLimits& limits() const { return _limits; }

 private:
  std::set<std::string> _knownNodeTypes;
  std::map<std::string, NodeTypeRulesPtr, std::less<>> _rules;
  WorkflowLimits _limits;
};

class DefinitionValidator {
 public:
  using KnownNodeTypesProvider = std::function<std::set<std::string>()>;
  using RuleSetsProvider = std::function<std::vector<NodeTypeRulesPtr>()>;

  // The providers are called at every validation; extraRuleSets may be empty
  // (no extra rule sets).
  DefinitionValidator(KnownNodeTypesProvider knownNodeTypes, RuleSetsProvider extraRuleSets,
                      WorkflowLimits limits = {});

  // Never throws on a bad definition; every problem is a finding.
  DefinitionValidation validate(const base::Json& document) const;
  DefinitionValidation validateText(std::string_view jsonText) const;

  // The graph when valid; otherwise throws WorkflowValidationException
  // naming `context` (what the caller was checking) when nothing parsed.
  WorkflowGraph check(const base::Json& document, std::string_view context) const;
  WorkflowGraph checkText(std::string_view jsonText, std::string_view context) const;

 private:
  WorkflowGraph checked(DefinitionValidation validation, std::string_view context) const;

  DefinitionSchemaValidator _schema;
  KnownNodeTypesProvider _knownNodeTypes;
  RuleSetsProvider _extraRuleSets;
  WorkflowLimits _limits;
};

}  // namespace stenza
