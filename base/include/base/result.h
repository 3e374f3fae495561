#pragma once
// Result values for expected failures (I/O, peers, user data): a value or an
// Error with a short machine code and a person-readable message.

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace base {

struct Error {
  std::string code;
  std::string message;
};

template <typename T>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> fail(std::string code, std::string message) {
  return tl::unexpected<Error>(Error{std::move(code), std::move(message)});
}

}  // namespace base
