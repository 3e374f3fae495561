#pragma once
// The model-server requests of voice input: a JSON POST with a whole-exchange
// time-out, and the list of installed model names.
//
// Threading: both block the calling thread; each call builds its own HTTP
// client and shares nothing.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "base/json.h"

namespace kavrik::voice {

// POSTs the value as compact JSON. A 2xx answer's body parsed as JSON, or an
// error text: the HTTP client's own text for a failure to send, receive or
// decode, else "HTTP <status>: <first 200 characters of the body>".
[[nodiscard]] tl::expected<base::Json, std::string> post_json(const std::string& url,
                                                              const base::Json& value,
                                                              std::chrono::seconds timeout);

// The "name" texts of the server's "models" array at <base>/api/tags, in its
// order; every failure gives the empty list. 10 s limit.
[[nodiscard]] std::vector<std::string> list_model_names(std::string_view base_url_without_slash);

// The text without its trailing "/" characters.
[[nodiscard]] std::string without_trailing_slashes(std::string_view url);

// The first `count` Unicode scalar values of valid UTF-8 text.
[[nodiscard]] std::string first_characters(std::string_view text, std::size_t count);

}  // namespace kavrik::voice
