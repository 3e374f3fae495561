#pragma once
// How long a test waits for something that is certain to come: an answer of
// a loopback test server, a child process's start. Long, so that a loaded
// machine is never taken for a peer that does not answer; the wait ends when
// the answer comes, so its length costs nothing when things go well. A test
// that expects a time-out uses a short wait instead, on a peer that is
// certain never to answer.
//
// Threading: a constant.

#include <chrono>

namespace kavrik::testing {

inline constexpr std::chrono::milliseconds kAnswerWait{30000};

}  // namespace kavrik::testing
