#pragma once
// One plain-English sentence for one operation call, so that a person can
// read what a pending change will do before it is applied ("New entity
// invoice, a document (numbered and dated, like orders or jobs)"). The model
// is read only to choose between words such as "New" and "Change". Any
// operation name is accepted; one without a sentence of its own reads as
// "<op>(<key>: <value>, ...)". Absent arguments read as the empty text.
//
// Threading: pure function, safe from any thread.

#include <string>
#include <string_view>

#include "base/json.h"
#include "corvanta_core/model.h"
#include "corvanta_core/op_call.h"

namespace corvanta {

std::string describeOp(const AppModel& model, std::string_view op, const base::Json& args);

inline std::string describeOp(const AppModel& model, const OpCall& call) {
  return describeOp(model, call.op, call.args);
}

}  // namespace corvanta
