#pragma once
// ModelError: the failure of one model call. Every ModelBackend returns it
// as a value (never throws for server trouble); the turn loop looks at the
// variant to decide on retries and shows text().
//
// An immutable value: safe to copy and share.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "kavrik_conversation/errors/kernel_error.h"

namespace kavrik {

// The text of a call stopped through the cancel flag.
inline constexpr std::string_view kCancelledByUser = "cancelled by user";

enum class ModelErrorKind { Http, NotReachable, ReadTimeout, Other };

class ModelError {
 public:
  // The server answered outside 200 to 299.
  struct Http {
    std::uint16_t status = 0;
    std::string body;
  };
  // The innermost cause of a failed connection.
  struct NotReachable {
    std::string text;
  };
  // No data within the read time-out; mid_reply when the reply had begun.
  struct ReadTimeout {
    bool mid_reply = false;
  };
  struct Other {
    std::string text;
  };
  using Variant = std::variant<Http, NotReachable, ReadTimeout, Other>;

  template <typename V>
  requires std::is_constructible_v<Variant, V&&> &&
      (!std::is_same_v<std::remove_cvref_t<V>, ModelError>)
          ModelError(V&& variant)  // NOLINT(google-explicit-constructor)
      : variant_(std::forward<V>(variant)) {}

  static ModelError cancelled() { return Other{std::string(kCancelledByUser)}; }

  ModelErrorKind kind() const { return static_cast<ModelErrorKind>(variant_.index()); }
  const Variant& variant() const { return variant_; }
  template <typename V>
  const V* get_if() const {
    return std::get_if<V>(&variant_);
  }

  // The display text; never fails, never shortens.
  std::string text() const;

 private:
  Variant variant_;
};

// The boundary of a client that works with kernel errors inside: Unreachable,
// Timeout and Status become NotReachable, ReadTimeout and Http with the same
// values; every other kernel error becomes Other with its display text.
ModelError model_error_from_kernel_error(const KernelError& error);

}  // namespace kavrik
