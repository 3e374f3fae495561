/*
 * Assembles what a node's executor works with and gives it access to the config, either raw or
 * with templates resolved. The reads build on each other: configText uses resolvedConfig, which
 * uses rawConfig and then the resolver.
 */
#include "stenza/executor_context.h"

#include "base/check.h"

namespace stenza {

ExecutorContext ExecutorContext::make(NodeDefinition node,
                                      std::shared_ptr<const WorkflowContext> data,
                                      std::shared_ptr<const SecretScope> secrets) {
  CHECK(data != nullptr, "an executor context needs run data");
  ExecutorContext context;
  context.node = std::move(node);
  context.secrets = secrets ? std::move(secrets) : SecretScope::empty();
  TemplateResolverOptions options;
  options.secrets = context.secrets;
  // The run data is copied here and moved on the next line; the other way round the context would
  // be left with a null pointer.
  context.context = data;
  context.resolver = std::make_shared<const TemplateResolver>(std::move(data), std::move(options));
  return context;
}

base::Json ExecutorContext::resolve(const base::Json& value) const {
  return resolver->resolveAny(value);
}

const base::Json* ExecutorContext::rawConfig(std::string_view key) const {
  if (!node.config.is_object()) return nullptr;
  auto it = node.config.find(key);
  return it == node.config.end() ? nullptr : &*it;
}

std::optional<base::Json> ExecutorContext::resolvedConfig(std::string_view key) const {
  const auto* raw = rawConfig(key);
  if (raw == nullptr) return std::nullopt;
  return resolve(*raw);
}

std::optional<std::string> ExecutorContext::configText(std::string_view key) const {
  auto value = resolvedConfig(key);
  // An absent key and a value that resolves to something other than text look the same to the
  // caller, so a default given with value_or covers both.
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

ExecutorContext ExecutorContext::forNode(NodeDefinition other) const {
  // Only the node is replaced: the copy shares the original's resolver, run data and secret scope.
  ExecutorContext copy = *this;
  copy.node = std::move(other);
  return copy;
}

base::WallTime ExecutorContext::now() const {
  if (clock != nullptr) return clock->now();
  return base::SystemClock().now();
}

}  // namespace stenza
