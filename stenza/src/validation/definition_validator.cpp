/*
 * Turns a workflow definition, given as JSON text or as a parsed document, into a checked
 * WorkflowGraph. The stages run in order: parsing, schema, building the graph, then the graph
 * rules. A failure in one of the first three ends the validation, because the next stage needs its
 * result. validate() and validateText() return the findings, while check() and checkText() pass
 * them through checked(), which gives out the graph or throws.
 */
#include "stenza/definition_validator.h"

#include <fmt/format.h>

#include "stenza/json_text.h"

namespace stenza {
namespace {

// The context stands in for the name when the workflow has none; each finding follows on its own
// line.
std::string exceptionText(const ValidationFindings& errors,
                          const std::optional<std::string>& workflowName,
                          const std::string& context) {
  std::string text = fmt::format("Workflow \"{}\" cannot run — its definition is invalid:",
                                 workflowName.value_or(context));
  for (const auto& finding : errors) text += "\n  - " + finding.toString();
  return text;
}

}  // namespace

WorkflowValidationException::WorkflowValidationException(ValidationFindings errors,
                                                         std::optional<std::string> workflowName,
                                                         std::string context)
    : StenzaError(exceptionText(errors, workflowName, context)),
      _errors(std::move(errors)),
      _workflowName(std::move(workflowName)),
      _context(std::move(context)) {}

DefinitionValidator::DefinitionValidator(KnownNodeTypesProvider knownNodeTypes,
                                         RuleSetsProvider extraRuleSets, WorkflowLimits limits)
    : _knownNodeTypes(std::move(knownNodeTypes)),
      _extraRuleSets(std::move(extraRuleSets)),
      _limits(limits) {}

DefinitionValidation DefinitionValidator::validateText(std::string_view jsonText) const {
  base::Json document;
  std::string problem;
  try {
    document = parseJsonText(jsonText);
  } catch (const FormatError& error) {
    problem = error.what();
  }
  if (!problem.empty()) {
    DefinitionValidation result;
    result.errors.push_back(
        {"schema.not-json", "", "Definition is not valid JSON: " + problem, {}});
    return result;
  }
  return validate(document);
}

DefinitionValidation DefinitionValidator::validate(const base::Json& document) const {
  DefinitionValidation result;
  result.errors = _schema.validate(document);
  if (!result.errors.empty()) return result;
  try {
    // From here on the result carries the graph even if the rules below find errors, which lets
    // checked() name the workflow in its exception.
    result.graph = WorkflowGraph::fromMap(document);
  } catch (const StenzaError& error) {
    result.errors.push_back({"graph.parse-error",
                             "",
                             std::string("Definition could not be parsed: ") + error.what(),
                             {}});
    return result;
  }
  std::vector<NodeTypeRulesPtr> ruleSets = builtinNodeTypeRules();
  if (_extraRuleSets) {
    auto extra = _extraRuleSets();
    // Extra rule sets go after the built-in ones, because GraphValidator lets the later set win
    // when two cover the same node type.
    ruleSets.insert(ruleSets.end(), extra.begin(), extra.end());
  }
  // Both providers are asked on each validation, so types registered in the meantime count.
  // Without a provider the set is empty and every node type is reported as unknown.
  std::set<std::string> known = _knownNodeTypes ? _knownNodeTypes() : std::set<std::string>{};
  GraphValidator graphValidator(std::move(known), ruleSets, _limits);
  result.errors = graphValidator.validate(*result.graph);
  return result;
}

WorkflowGraph DefinitionValidator::check(const base::Json& document,
                                         std::string_view context) const {
  return checked(validate(document), context);
}

WorkflowGraph DefinitionValidator::checkText(std::string_view jsonText,
                                             std::string_view context) const {
  return checked(validateText(jsonText), context);
}

// Takes the validation by value so that the graph and findings can be moved out of it. The name is
// missing when validation stopped before a graph was built.
WorkflowGraph DefinitionValidator::checked(DefinitionValidation validation,
                                           std::string_view context) const {
  if (validation.isValid()) return std::move(*validation.graph);
  std::optional<std::string> name;
  if (validation.graph) name = validation.graph->name();
  throw WorkflowValidationException(std::move(validation.errors), std::move(name),
                                    std::string(context));
}

}  // namespace stenza
