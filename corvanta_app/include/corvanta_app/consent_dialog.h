#pragma once
// confirmConsent: the question a screen asks before it applies, with
// consent, a change of the person's own that empties stored values (the
// outline page's Apply, the model graph's edits). The dialog says what
// would be emptied and that History can undo it; only "Change it" answers
// yes. "Keep as it is", Escape or closing the window answer no.
//
// Element keys: "consent-dialog", with the buttons "consent-dialog-keep"
// and "consent-dialog-change"; the text is "consent-dialog-text".
//
// Threading: the GUI thread. The answer arrives later, from Qt's event
// loop: the caller checks that it still exists before it acts on it.

#include <QtWidgets/QDialog>

#include <functional>
#include <string>

namespace corvanta {

// The dialog's text: the message (a needs_consent result's text without its
// "error needs_consent: "), a full stop, a blank line and the note on undo.
std::string consentText(const std::string& message);

// How a screen asks that question (context, message, answer); tests hand
// one that holds the question until they answer it. confirmConsent is the
// default.
using ConsentQuestion =
    std::function<void(QWidget* context, const std::string& message, std::function<void(bool)>)>;

// Opens the dialog window-modal over `context` (which owns it) and returns
// at once; `done` gets true only for "Change it". When `context` goes away
// while the dialog is open, `done` is not called.
QDialog* confirmConsent(QWidget* context, const std::string& message,
                        std::function<void(bool)> done);

}  // namespace corvanta
