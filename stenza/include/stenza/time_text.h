#pragma once
// Times as the engine writes them in texts: ISO-8601 extended local date and
// time with three digits of milliseconds (six when the microseconds are not
// zero) and no zone suffix, e.g. "2026-06-09T12:13:20.000".

#include <string>

#include "base/clock.h"

namespace stenza {

std::string isoLocal(base::WallTime time);

}  // namespace stenza
