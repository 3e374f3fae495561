// The engine's hidden parts, handed to tests and benchmarks.

#include "corvanta_core/testing/app_internals.h"

#include "engine/app_access.h"

namespace corvanta::internals {

base::Database& appDatabase(CorvantaApp& app) { return detail::AppAccess::db(app); }

std::int64_t nextSeq(CorvantaApp& app) { return detail::AppAccess::nextSeq(app); }

Messaging& appMessaging(CorvantaApp& app) { return detail::AppAccess::messaging(app); }

}  // namespace corvanta::internals
