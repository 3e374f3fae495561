#pragma once
// The tests' temporary folder is the shared one.

#include "base/testing/temp_dir.h"

namespace holdra::testing {
using base::testing::TempDir;
}  // namespace holdra::testing
