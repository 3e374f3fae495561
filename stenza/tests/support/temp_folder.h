#pragma once
// The tests' temporary folder is the shared one.

#include "base/testing/temp_dir.h"

namespace stenza::testing {
using TempFolder = base::testing::TempDir;
}  // namespace stenza::testing
