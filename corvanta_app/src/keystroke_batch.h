#pragma once
// A search read again on every keystroke falls behind a person typing fast
// into a long list: the keystrokes that arrive while it runs are taken
// together instead, and it runs once for the text they leave.
//
// Threading: the GUI thread.

#include <functional>

class QObject;
class QTimer;

namespace corvanta::detail {

// A timer owned by `parent` that calls `run` once the events already waiting
// have been handled. Start it on each keystroke; `run` stops it, so a call
// made at once (Enter before the search ran) leaves nothing to run again.
QTimer* keystrokeBatch(QObject* parent, std::function<void()> run);

}  // namespace corvanta::detail
