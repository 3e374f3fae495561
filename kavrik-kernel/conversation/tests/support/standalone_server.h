#pragma once
// The loopback fake model server as a program of its own, for scripts that
// start one (the release smoke test, the web page's browser tests): it
// serves until SIGTERM, SIGINT or SIGHUP, or until the process that started
// it ends.
//
// Threading: call StopSignals' constructor first in main(), before any
// thread starts (the server's threads inherit the blocked mask, so that the
// signal reaches the wait), then serve_until_stopped() from main().
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>

#include "support/fake_model_server.h"

namespace kavrik::testing {

class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&stops_);
    sigaddset(&stops_, SIGTERM);
    sigaddset(&stops_, SIGINT);
    sigaddset(&stops_, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stops_, nullptr);
    // A test script that dies without its clean-up leaves no server behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    orphaned_ = getppid() == 1;
  }

  // True when the starting process had already ended.
  bool orphaned() const { return orphaned_; }

  // Prints the server's base URL on a line of its own, then waits for a stop
  // signal.
  void serve_until_stopped(const FakeModelServer& server) const {
    std::printf("%s\n", server.base_url().c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&stops_, &received);
  }

 private:
  sigset_t stops_{};
  bool orphaned_ = false;
};

}  // namespace kavrik::testing
