/*
 * Names a snapshot's state type: a State's own name, or a Value's kind name.
 */
#include "chronikel/event_store.h"

namespace chronikel::store_support {

std::string snapshotStateTypeName(const State& state) { return state.typeName(); }

std::string snapshotStateTypeName(const Value& state) {
  return std::string(kindName(state.kind()));
}

}  // namespace chronikel::store_support
