/*
 * Sorts kernel errors into the cases of a model error and renders each case as text for people to
 * read. The conversion tries unreachable, timeout and status in turn; an error that matches none
 * of them keeps only its text.
 */
#include "kavrik_conversation/chat/model_error.h"

#include <fmt/format.h>

namespace kavrik {
namespace {

// std::visit needs a matching call operator for each alternative of the variant, so a new kind of
// error won't compile until it gets one here.
struct ModelErrorFormatter {
  std::string operator()(const ModelError::Http& e) const {
    return fmt::format("HTTP {}: {}", e.status, e.body);
  }
  std::string operator()(const ModelError::NotReachable& e) const {
    return "not reachable (" + e.text + ")";
  }
  std::string operator()(const ModelError::ReadTimeout& e) const {
    return fmt::format("no reply from the model within the read timeout ({})",
                       e.mid_reply ? "mid-reply" : "before the first token");
  }
  std::string operator()(const ModelError::Other& e) const { return e.text; }
};

}  // namespace

std::string ModelError::text() const { return std::visit(ModelErrorFormatter{}, variant_); }

ModelError model_error_from_kernel_error(const KernelError& error) {
  if (const auto* unreachable = error.get_if<KernelError::Unreachable>()) {
    return ModelError::NotReachable{unreachable->text};
  }
  if (const auto* timeout = error.get_if<KernelError::Timeout>()) {
    return ModelError::ReadTimeout{timeout->mid_reply};
  }
  if (const auto* status = error.get_if<KernelError::Status>()) {
    return ModelError::Http{status->status, status->body};
  }
  return ModelError::Other{error.text()};
}

}  // namespace kavrik
