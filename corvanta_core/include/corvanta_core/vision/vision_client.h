#pragma once
// Asking a local model server with the Ollama HTTP interface directly: a
// document read by a vision model (/api/chat) and the capabilities of a
// model (/api/show). One small POST of JSON over libcurl per call: connect
// within 5 s, the answer's head and then its whole body each within the
// time-out, the body at most 16 MiB of valid UTF-8.
//
// Threading: blocking calls; use from one thread at a time per call (no
// state is shared between calls).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "corvanta_core/vision/extraction.h"

namespace corvanta {

struct VisionTimeouts {
  std::chrono::milliseconds connect{5000};
  std::chrono::milliseconds chat{300'000};
  std::chrono::milliseconds show{15'000};
};

// The largest answer body taken from the model server.
inline constexpr std::size_t kMaxVisionAnswerBytes = 16u << 20;

// POSTs the JSON body to the address (one trailing "/" dropped) plus the
// path and answers the JSON object it gets back. ExtractError: "no model
// server at <address>", "the model took too long", "the model server said:
// <error or body>", and for an answer that is too large, not UTF-8 or not a
// JSON object.
base::Json postToModelServer(const std::string& address, const std::string& path,
                             const base::Json& body, std::chrono::milliseconds timeout,
                             std::chrono::milliseconds connectTimeout = std::chrono::seconds(5));

// The model's answer to the request about the images (JPEG bytes), as the
// JSON object it wrote. ExtractError as postToModelServer, or "<model> did
// not answer in the shape asked".
base::Json askVision(const std::string& address, const std::string& model,
                     const ExtractRequest& request,
                     const std::vector<std::vector<std::uint8_t>>& images,
                     const VisionTimeouts& timeouts = {});

// The model's capability names ("vision", ...); nothing when the server
// cannot tell.
std::optional<std::vector<std::string>> modelCapabilities(const std::string& address,
                                                          const std::string& model,
                                                          const VisionTimeouts& timeouts = {});

}  // namespace corvanta
