#pragma once
// A pipe whose write end the next child process inherits, with whatever that
// child starts: once every holder has ended, the read end sees its end. Tests
// use it to wait for a process group to be gone.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace corvanta::testing {

class InheritedPipe {
 public:
  InheritedPipe() {
    EXPECT_EQ(::pipe(_fds), 0);
    ::fcntl(_fds[0], F_SETFD, FD_CLOEXEC);
  }
  ~InheritedPipe() {
    dropWriteEnd();
    ::close(_fds[0]);
  }
  void dropWriteEnd() {
    if (_fds[1] >= 0) ::close(_fds[1]);
    _fds[1] = -1;
  }
  // Blocks until every holder of the write end is gone (the test's own end
  // is dropped first); false after the cap.
  bool waitForAllHoldersGone(int capMillis = 30'000) {
    dropWriteEnd();
    pollfd watch{_fds[0], POLLIN, 0};
    char byte = 0;
    while (::poll(&watch, 1, capMillis) > 0) {
      if (::read(_fds[0], &byte, 1) == 0) return true;
    }
    return false;
  }

 private:
  int _fds[2] = {-1, -1};
};

}  // namespace corvanta::testing
