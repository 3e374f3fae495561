#pragma once
// Waiting for events in tests: Qt's events (child processes, keychain jobs)
// and the run loop's posted work are handled until a condition holds. Each
// pass blocks until Qt has a new event, so nothing sleeps or polls; a cap
// of real time only keeps a broken test from hanging.

#include <functional>

#include "base/run_loop.h"

namespace corvanta::testing {

// True once `done` holds; false when the cap passed first.
bool waitFor(base::RunLoop& loop, const std::function<bool()>& done, int capMillis = 30'000);

}  // namespace corvanta::testing
