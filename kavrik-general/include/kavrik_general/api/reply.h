#pragma once
// Reply: one answer of the web API, built by the endpoints and written by
// the server. The three reply functions every endpoint uses: json_reply (200
// and compact JSON), no_store (Cache-Control "no-store") and api_error (a
// status with {"error": message}).
//
// Threading: plain values and pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <base/json.h>

namespace kavrik::general {

struct Reply {
  std::uint16_t status = 200;
  // Empty: no Content-Type header.
  std::string content_type;
  std::string body;
  // When not empty, the body is served from this static memory instead.
  std::string_view static_body;
  // Headers besides Content-Type, in order; names compared ASCII
  // case-insensitively.
  std::vector<std::pair<std::string, std::string>> headers;

  // Sets a header, replacing every earlier value of that name.
  void set_header(std::string_view name, std::string value);
  // The header's value, if set.
  std::optional<std::string_view> header(std::string_view name) const;
};

inline constexpr std::string_view kJsonType = "application/json";
inline constexpr std::string_view kPlainTextType = "text/plain; charset=utf-8";

// 200 with the value as compact JSON; 500 with the writer's error text as a
// plain-text body when the value cannot be written.
Reply json_reply(const base::Json& value);

// The reply with Cache-Control "no-store".
Reply no_store(Reply reply);

// {"error": message} with the given status, through json_reply and no_store.
Reply api_error(std::uint16_t status, std::string_view message);

// A plain-text reply (request rejections of the HTTP layer).
Reply plain_text_reply(std::uint16_t status, std::string text);

}  // namespace kavrik::general
