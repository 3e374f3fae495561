// What the program's start loads: the dynamic loader's own list of every
// shared object it maps before main, transitive ones included. libcurl, ICU
// and libcrypto are opened on first use, never at start.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/kavrik_process.h"

namespace kavrik::testing {
namespace {

TEST(StartLibraries, NoLibraryOpenedOnFirstUseIsLoadedAtStart) {
  // With this variable set the loader lists what it loaded and exits
  // before the program runs.
  KavrikProcess process({"--version"}, {{"LD_TRACE_LOADED_OBJECTS", "1"}});
  const ProcessOutcome outcome = process.finish();
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  ASSERT_NE(outcome.out.find("libc.so.6"), std::string::npos) << outcome.out;
  for (std::string_view library : {"libcurl", "libicu", "libgnutls", "libssl", "libcrypto"}) {
    EXPECT_EQ(outcome.out.find(library), std::string::npos) << library << " in:\n" << outcome.out;
  }
  EXPECT_EQ(outcome.out.find("kavrik 0."), std::string::npos) << "the program ran";
}

}  // namespace
}  // namespace kavrik::testing
