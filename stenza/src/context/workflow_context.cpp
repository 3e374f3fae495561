/*
 * Keeps a workflow's inputs and step outputs as two JSON objects behind shared pointers to const,
 * and looks values up in them by name. The constructors replace anything that is not an object
 * with an empty one, which lets the lookups search without checking first.
 */
#include "stenza/workflow_context.h"

namespace stenza {
namespace {

std::shared_ptr<const base::Json> objectOrEmpty(base::Json value) {
  if (!value.is_object()) value = base::Json::object();
  return std::make_shared<const base::Json>(std::move(value));
}

std::shared_ptr<const base::Json> sharedEmpty() {
  static const auto empty = std::make_shared<const base::Json>(base::Json::object());
  return empty;
}

// The pointer leads into the shared object and is valid only while that object lives. An absent
// key gives null, but a key holding JSON null gives a real pointer.
const base::Json* member(const base::Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

WorkflowContext::WorkflowContext() : _inputs(sharedEmpty()), _stepOutputs(sharedEmpty()) {}

WorkflowContext::WorkflowContext(base::Json inputs, base::Json stepOutputs)
    : _inputs(objectOrEmpty(std::move(inputs))),
      _stepOutputs(objectOrEmpty(std::move(stepOutputs))) {}

// Shares the caller's objects instead of copying them. The null test must come before is_object,
// which dereferences the pointer.
WorkflowContext::WorkflowContext(std::shared_ptr<const base::Json> inputs,
                                 std::shared_ptr<const base::Json> stepOutputs)
    : _inputs(inputs && inputs->is_object() ? std::move(inputs) : sharedEmpty()),
      _stepOutputs(stepOutputs && stepOutputs->is_object() ? std::move(stepOutputs)
                                                           : sharedEmpty()) {}

const base::Json* WorkflowContext::input(std::string_view name) const {
  return member(*_inputs, name);
}

const base::Json* WorkflowContext::stepOutput(std::string_view nodeId) const {
  return member(*_stepOutputs, nodeId);
}

base::Json WorkflowContext::toMap() const {
  base::Json map = base::Json::object();
  map["inputs"] = *_inputs;
  map["stepOutputs"] = *_stepOutputs;
  return map;
}

}  // namespace stenza
