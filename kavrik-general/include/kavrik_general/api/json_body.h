#pragma once
// The optional JSON body of the web API's POST endpoints. A body is read
// only when the request declares a JSON media type ("application/json" or
// "application/<name>+json", parameters allowed); a request without a
// Content-Type counts as JSON null only when it carries no bytes at all.
// Rejections are plain text: 415 for another media type (or body bytes
// without one), 400 for malformed JSON with its line and column.
//
// Threading: pure functions.

#include <optional>
#include <string_view>

#include <base/json.h>
#include <tl/expected.hpp>

#include "kavrik_general/api/reply.h"

namespace kavrik::general {

inline constexpr std::string_view kExpectedJsonText =
    "Expected request with `Content-Type: application/json`";

// Whether a Content-Type value names JSON.
bool is_json_media_type(std::string_view content_type);

// Whether the request may go on to have its body read: a JSON media type,
// or no Content-Type and no body bytes declared. Otherwise the 415 reply.
std::optional<Reply> json_body_rejection(std::optional<std::string_view> content_type,
                                         bool has_body_bytes);

// The body as a JSON value (null without a Content-Type), or the 415 / 400
// rejection.
tl::expected<base::Json, Reply> read_json_body(std::optional<std::string_view> content_type,
                                               std::string_view body);

}  // namespace kavrik::general
