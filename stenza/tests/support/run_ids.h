#pragma once
// Ids and a time stamp the stored-row tests share.

#include <string>

#include "base/clock.h"

namespace stenza::testing {

inline const std::string kDef = "00000000-0000-4000-8000-000000000001";
inline const std::string kRun = "00000000-0000-4000-8000-0000000000a1";
inline const base::WallTime kNoon = base::fromUnixMillis(1781000000000);

}  // namespace stenza::testing
