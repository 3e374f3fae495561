#pragma once
// Host limits of the engine. The runtime uses the default values everywhere;
// definition checks quote them in their findings. A plain value.

#include <cstdint>

namespace stenza {

struct WorkflowLimits {
  std::int64_t maxFanOutBranches = 256;
  std::int64_t maxLoopItems = 10000;
  std::int64_t maxLoopConcurrency = 64;
  std::int64_t maxNodeVisits = 1000;
  std::int64_t maxChildDepth = 16;
  std::int64_t maxTriggerChainDepth = 16;
};

}  // namespace stenza
