/*
 * Applies a batch and, when it stops for consent, asks and starts over with the confirmation
 * added. Each yes confirms one operation, so a batch with two such operations can ask twice.
 */
#include "consent_batch.h"

#include <QtCore/QPointer>

#include <exception>
#include <utility>

#include "base/exception_text.h"
#include "corvanta_core/ops/op_error.h"
#include "corvanta_core/ops/op_result.h"

namespace corvanta::detail {
namespace {

constexpr std::string_view kConsentPrefix = "error needs_consent: ";

}  // namespace

std::string consentMessage(const std::string& text) {
  std::string message = text;
  // Only the first occurrence goes: "error needs_consent: x" becomes "x", and text without the
  // prefix passes unchanged.
  const std::size_t at = message.find(kConsentPrefix);
  if (at != std::string::npos) message.erase(at, kConsentPrefix.size());
  return message;
}

void applyWithConsent(ModelBatches& batches, std::vector<OpCall> batch, QWidget* context,
                      ConsentQuestion ask, std::function<void(const BatchResult&)> done) {
  BatchResult result;
  try {
    result = batches.applyAll(batch);
  } catch (...) {
    // The batch was rolled back; it shows as the refusal of its first call.
    result.results = {
        OpResult::failure(OpError("failed", base::exceptionText(std::current_exception())))};
    result.failedAt = 0;
    return done(result);
  }
  // Consent is looked for in the last result, and failedAt must be set because it later picks the
  // call to confirm.
  if (!result.failedAt || result.results.empty() ||
      result.results.back().errorCode() != OpErrorCode::NeedsConsent)
    return done(result);
  QPointer<QWidget> alive(context);
  const std::string message = consentMessage(result.results.back().text);
  ask(context, message,
      [alive, &batches, batch = std::move(batch), result, context, ask,
       done = std::move(done)](bool yes) mutable {
        if (!alive) return;
        if (!yes) return done(result);
        // With failedAt 2, the third call gets the flag. Arguments that are not an object are
        // replaced by one holding only "confirm".
        base::Json& args = batch[*result.failedAt].args;
        base::Json confirmed = args.is_object() ? args : base::Json::object();
        confirmed["confirm"] = true;
        args = std::move(confirmed);
        applyWithConsent(batches, std::move(batch), context, std::move(ask), std::move(done));
      });
}

}  // namespace corvanta::detail
