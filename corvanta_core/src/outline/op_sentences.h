#pragma once
// The sentences of describeOp, one function per operation that has its own;
// the operation table names them.
//
// Threading: pure functions, safe from any thread.

#include <string>
#include <string_view>

#include "base/json.h"
#include "corvanta_core/model.h"

namespace corvanta {

// What a sentence is made from; the references must outlive it.
struct OpSentence {
  const AppModel& model;
  // The name as called.
  std::string_view op;
  // The argument map; a value that is no object reads as an empty map.
  const base::Json& args;
};

namespace detail::sentences {

std::string setEntity(const OpSentence& s);
std::string setField(const OpSentence& s);
std::string setRef(const OpSentence& s);
std::string setLines(const OpSentence& s);
std::string setNote(const OpSentence& s);
std::string rename(const OpSentence& s);
std::string remove(const OpSentence& s);
std::string setStates(const OpSentence& s);
std::string setTransition(const OpSentence& s);
std::string setFormula(const OpSentence& s);
std::string setRule(const OpSentence& s);
std::string setList(const OpSentence& s);
std::string setView(const OpSentence& s);
std::string setSummary(const OpSentence& s);
std::string setAutomation(const OpSentence& s);
std::string setStep(const OpSentence& s);
// "<op>(<key>: <value>, ...)", for any operation.
std::string generic(const OpSentence& s);

}  // namespace detail::sentences
}  // namespace corvanta
