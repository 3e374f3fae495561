#pragma once
// TemplateResolver: resolves the templates "${reference}" inside JSON values
// against one WorkflowContext. A text that is exactly one template becomes the
// referenced value with its type (a number stays a number, a missing value is
// null); templates embedded in longer text are replaced by the text form of
// their values. References reach ${inputs.NAME.path}, ${steps.NODE-OR-ALIAS
// .path}, ${secrets.NAME} and, where an executor gives local roots,
// ${item.path} and ${index}. Lookup never fails: whatever is missing is null.
//
// resolveForExpression turns templates into literals of the expression
// language, so that a value can never change what an expression means.
//
// Threading: immutable after construction; use from one thread together with
// the scope it reads.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/json.h"
#include "stenza/secret_scope.h"
#include "stenza/workflow_context.h"

namespace stenza {

using AliasIndex = std::unordered_map<std::string, std::string>;

struct TemplateResolverOptions {
  // Node alias to node id (the graph's alias index); null means none.
  std::shared_ptr<const AliasIndex> aliasIndex;
  // Roots consulted before all others ("item" and "index" per element).
  std::map<std::string, base::Json, std::less<>> localRoots;
  // Run inputs whose values may hold secret references.
  std::set<std::string, std::less<>> secretInputs;
  // Keep secret references as text instead of resolving them.
  bool preserveSecretRefs = false;
  // Where secret values come from; null means the shared empty scope.
  std::shared_ptr<const SecretScope> secrets;
};

class TemplateResolver {
 public:
  // The context must not be null.
  explicit TemplateResolver(std::shared_ptr<const WorkflowContext> context,
                            TemplateResolverOptions options = {});

  // Resolves every text inside the value: texts through resolveString, maps
  // and lists member by member (keys untouched), other values unchanged.
  // Throws FormatError for a value nested deeper than base::kMaxJsonDepth.
  base::Json resolveAny(const base::Json& value) const;
  // One text with its templates resolved, whole-value or embedded.
  base::Json resolveString(std::string_view text) const;
  // The expression text with each template replaced by an expression literal
  // of its value: null, true/false, a finite number, or a quoted text.
  std::string resolveForExpression(std::string_view expression) const;

  // The value of one reference (the inner text of a template); null when
  // nothing is there.
  base::Json lookup(std::string_view reference) const;

  const WorkflowContext& context() const { return *_context; }
  const std::shared_ptr<const WorkflowContext>& sharedContext() const { return _context; }
  const TemplateResolverOptions& options() const { return _options; }
  const SecretScope& secrets() const { return *_options.secrets; }

 private:
  void resolveInPlace(base::Json& value, int depth) const;
  void expandSecretInput(base::Json& value, int depth) const;

  std::shared_ptr<const WorkflowContext> _context;
  TemplateResolverOptions _options;
};

}  // namespace stenza
