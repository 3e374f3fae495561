#pragma once
// The tests' temporary folder is the shared one.

#include "base/testing/temp_dir.h"

namespace chronikel::testing {
using base::testing::TempDir;
}  // namespace chronikel::testing
