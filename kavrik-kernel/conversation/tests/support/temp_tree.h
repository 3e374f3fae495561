#pragma once
// The tests' temporary folder is the shared one.

#include "base/testing/temp_dir.h"

namespace kavrik::testing {
using TempTree = base::testing::TempDir;
}  // namespace kavrik::testing
