#pragma once
// RecordEvents: what the automation process takes from the engine: the
// record events that saves queued, and steps that must run only once even
// across restarts.
//
// Implemented by CorvantaApp. Threading: use from the GUI thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "corvanta_core/engine/archive_item.h"

namespace corvanta {

class RecordEvents {
 public:
  virtual ~RecordEvents() = default;

  // Runs the step at most once per key, in one write transaction with the
  // record that it ran, and answers its result (or the stored one). A step
  // that throws leaves nothing behind and may run again later.
  virtual std::optional<std::string> once(
      const std::string& key, const std::function<std::optional<std::string>()>& step) = 0;
  // Up to 100 record events not yet handled, oldest first.
  virtual std::vector<RecordEvent> pendingEvents() = 0;
  // Marks the event handled; a second mark changes nothing.
  virtual void markEventDone(std::int64_t seq) = 0;
  // How many runs the chain of automations (RecordEvent::chain) has been
  // given so far: 0 for a chain never counted.
  virtual std::int64_t chainRuns(const std::string& chain) = 0;
  virtual void setChainRuns(const std::string& chain, std::int64_t runs) = 0;
  // Forgets what no run can read any more, in one write transaction:
  // events handled before `doneBefore` (the newest event stays, so that no
  // seq, and no chain named after one, is ever given twice), and, while no
  // event waits to be handled, the run counts of the chains not in `live`
  // (the chains of the runs that have not ended). Answers how many rows
  // went.
  virtual std::int64_t pruneEvents(base::WallTime doneBefore,
                                   const std::set<std::string>& live) = 0;
};

}  // namespace corvanta
