#pragma once
// Child processes of the screens library start in a session of their own, so
// that their process group (the program and whatever it started) can be
// signalled as one.

#include <QtCore/QProcess>

#include <unistd.h>

namespace corvanta::detail {

inline void startInOwnSession(QProcess& process) {
  // Runs in the child between fork and exec: only async-signal-safe calls.
  process.setChildProcessModifier([] { ::setsid(); });
}

}  // namespace corvanta::detail
