#pragma once
// The tests' temporary folder is the shared one.

#include "base/testing/temp_dir.h"

namespace kavrik::testing {
using TempFolder = base::testing::TempDir;
using base::testing::readText;
}  // namespace kavrik::testing
