#pragma once
// For tests and benchmarks only: the engine's connection to app.db, the
// journal's next sequence number and the engine's own messaging, which the
// engine keeps out of its public face. Tests use them to set up or look at
// stored rows directly; no program links the corvanta_core_testing target
// that holds them.
//
// Threading: the GUI thread.

#include <cstdint>

#include "base/sqlite.h"
#include "corvanta_core/engine/corvanta_app.h"

namespace corvanta {

class Messaging;

namespace internals {

// The engine's connection; valid until the engine closes.
base::Database& appDatabase(CorvantaApp& app);
// The sequence number the next journalled operation gets.
std::int64_t nextSeq(CorvantaApp& app);
// The messaging the engine keeps for its own operations.
Messaging& appMessaging(CorvantaApp& app);

}  // namespace internals
}  // namespace corvanta
