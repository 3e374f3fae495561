#pragma once
// The structural invariants of a whole application model, written down once.
// The engine checks every working copy after an operation and refuses the
// operation on the first problem; the operations are built never to leave
// one behind. Formula trees are not looked into.
//
// Threading: a pure function of the model, safe from any thread.

#include <string>
#include <vector>

#include "corvanta_core/model.h"

namespace corvanta {

// One text per problem, in the order found ("customer.id: column id is used
// twice"); an empty list means the model is sound. Never throws on a model
// that was read.
std::vector<std::string> validateModel(const AppModel& model);

}  // namespace corvanta
