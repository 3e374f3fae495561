#pragma once
// A dialog or list that closes on a click leaves the second click of a
// double-click to whatever lies beneath it once it is gone: a field there
// would take it as a click of its own. swallowClickTail keeps that second
// click (its double-click press and its release) from every widget; the
// next mouse event that is not one makes it stand down.
//
// Threading: the GUI thread.

namespace corvanta::detail {

// Call from the handler of the click that closes.
void swallowClickTail();

}  // namespace corvanta::detail
