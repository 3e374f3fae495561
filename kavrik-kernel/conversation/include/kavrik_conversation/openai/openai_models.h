#pragma once
// The model list of an OpenAI-compatible server (GET <base>/models): the ids
// for the doctor report and the HTTP API, and a reachability answer for the
// start-up check. Each call makes an HTTP client of its own.
//
// Threading: blocking functions, callable from any thread.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "kavrik_conversation/errors/kernel_error.h"

namespace kavrik {

// The model ids in the server's order. Every failure (connection, time-out,
// status 400-599, a body that is not JSON) is KernelError::Http with the
// client's description. An answer without a "data" array is an empty list.
tl::expected<std::vector<std::string>, KernelError> list_openai_models(
    std::string_view base_url, std::string_view api_key, std::chrono::milliseconds timeout);

// True when the list could be read (also an empty one).
bool openai_models_reachable(std::string_view base_url, std::string_view api_key,
                             std::chrono::milliseconds timeout);

// The reachability check run on a worker thread with a fresh run loop.
std::optional<bool> openai_models_reachable_blocking(std::string base_url, std::string api_key,
                                                     std::chrono::milliseconds timeout);

}  // namespace kavrik
