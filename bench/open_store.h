#pragma once
// An application folder opened as the screens open it: its AppStore on a run
// loop of its own with a fixed clock, disposed (and the loop run dry) when it
// goes.

#include <memory>
#include <string>

#include "base/clock.h"
#include "base/run_loop.h"
#include "corvanta_core/store/app_store.h"

namespace bench {

struct OpenStore {
  explicit OpenStore(const std::string& folder)
      : loop(clock), store(corvanta::AppStore::open(folder, loop)) {}
  ~OpenStore() {
    store->dispose();
    loop.runUntilIdle();
  }
  base::ManualClock clock{base::parseIsoUtc("2026-06-01T09:00:00Z").value()};
  base::RunLoop loop;
  std::unique_ptr<corvanta::AppStore> store;
};

}  // namespace bench
