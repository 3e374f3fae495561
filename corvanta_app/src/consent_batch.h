#pragma once
// Applying a batch of the person's own model operations with the consent
// loop that the outline page and the model graph share: a batch that stops
// at an operation needing consent is asked about and, when the person
// agrees, applied again with "confirm": true added to that operation.
//
// Threading: the GUI thread. The answer may arrive later, from Qt's event
// loop, after the question was answered.

#include <QtWidgets/QWidget>

#include <functional>
#include <string>
#include <vector>

#include "corvanta_app/consent_dialog.h"
#include "corvanta_core/op_call.h"
#include "corvanta_core/services/model_batches.h"

namespace corvanta::detail {

// The text of a needs_consent result without its first "error
// needs_consent: ".
std::string consentMessage(const std::string& text);

// Applies the batch through `batches` and calls `done` with the last
// answer: all applied, refused, or stopped at needs_consent when the person
// declined. A failure the engine throws instead of answering (a full disk)
// is answered as the refusal "failed" of the first operation. `done` is not
// called when `context` went away while the person was asked; `batches`
// must outlive the context.
void applyWithConsent(ModelBatches& batches, std::vector<OpCall> batch, QWidget* context,
                      ConsentQuestion ask, std::function<void(const BatchResult&)> done);

}  // namespace corvanta::detail
