#pragma once
// The keyboard conventions of the whole window, kept in one place for every
// page and dialog:
// - Enter (and the keypad's Enter) presses the focused push or tool button,
//   as Space does. Nothing else changes: in a dialog, Enter in a field
//   still presses the dialog's default button.
// - A dialog, once shown, is the active window and holds the focus on its
//   first widget that takes it from Tab, unless it gave the focus to one
//   itself; its keys (Enter, Escape, typing) work at once, without a click.
//   Once it closes, the window it came from is active again when no other
//   window is.
//
// Threading: the GUI thread.

class QApplication;

namespace corvanta {

// Installs the conventions on the application, once.
void installWindowKeys(QApplication& app);

}  // namespace corvanta
