/*
 * Builds the window-modal question about a change and reports the choice through a callback. The
 * dialog is opened without blocking, so the caller gets the pointer back before the person has
 * answered, and the dialog deletes itself once closed.
 */
#include "corvanta_app/consent_dialog.h"

#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace corvanta {
namespace {

constexpr const char* kConsentTitle = "This change empties values";
// The width of the text column.
constexpr int kConsentWidth = 420;

}  // namespace

// The message should come without its closing period, as one is added here: "A is cleared" gives
// "A is cleared." and, after a blank line, the note on History.
std::string consentText(const std::string& message) {
  return message + ".\n\nHistory can undo the change.";
}

QDialog* confirmConsent(QWidget* context, const std::string& message,
                        std::function<void(bool)> done) {
  auto* dialog = new QDialog(context);
  dialog->setObjectName("consent-dialog");
  dialog->setWindowTitle(kConsentTitle);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  auto* column = new QVBoxLayout(dialog);
  column->setContentsMargins(24, 20, 24, 16);
  column->setSpacing(16);
  auto* title = new QLabel(kConsentTitle, dialog);
  QFont titleFont = title->font();
  // Scales from the label's own font, so a 10 point font gives a 13 point title.
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
  titleFont.setWeight(QFont::DemiBold);
  title->setFont(titleFont);
  column->addWidget(title);
  auto* text = new QLabel(QString::fromStdString(consentText(message)), dialog);
  text->setObjectName("consent-dialog-text");
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  text->setFixedWidth(kConsentWidth);
  column->addWidget(text);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* keep = new QPushButton("Keep as it is", dialog);
  keep->setObjectName("consent-dialog-keep");
  keep->setFlat(true);
  auto* change = new QPushButton("Change it", dialog);
  change->setObjectName("consent-dialog-change");
  change->setProperty("filled", true);
  buttons->addWidget(keep);
  buttons->addWidget(change);
  column->addLayout(buttons);
  // Both buttons end in the dialog's finished signal, as does dismissing it with Escape, which
  // counts as a rejection. The callback therefore needs connecting only once, and anything but
  // "Change it" answers false.
  QObject::connect(keep, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(change, &QPushButton::clicked, dialog, &QDialog::accept);
  // The dialog is the context's child: it goes with the context, and then
  // never answers.
  QObject::connect(dialog, &QDialog::finished, dialog, [done = std::move(done)](int result) {
    if (done) done(result == QDialog::Accepted);
  });
  dialog->open();
  return dialog;
}

}  // namespace corvanta
