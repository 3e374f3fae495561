/*
 * Builds the replies that handlers return: JSON, plain text and errors. api_error() goes through
 * json_reply() and no_store(), and json_reply() falls back to plain_text_reply() when a value
 * cannot be written. Header names are compared without regard to ASCII case.
 */
#include "kavrik_general/api/reply.h"

#include <algorithm>
#include <exception>

#include <base/text.h>

namespace kavrik::general {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  return base::asciiLower(a) == base::asciiLower(b);
}

}  // namespace

// Earlier headers of that name are erased first, so setting "cache-control" replaces
// "Cache-Control" instead of sending both.
void Reply::set_header(std::string_view name, std::string value) {
  std::erase_if(headers, [&](const auto& header) { return same_name(header.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

// The view points into this reply's headers and is valid only until they change.
std::optional<std::string_view> Reply::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

Reply json_reply(const base::Json& value) {
  Reply reply;
  try {
    // The strict writer: a text that is not UTF-8 fails instead of being
    // sent altered.
    reply.body = value.dump(-1, ' ', false, base::Json::error_handler_t::strict);
    // Set only after dump() has succeeded; on a throw the half-built reply is dropped for a 500 in
    // plain text.
    reply.content_type = kJsonType;
  } catch (const std::exception& error) {
    return plain_text_reply(500, error.what());
  }
  return reply;
}

Reply no_store(Reply reply) {
  reply.set_header("Cache-Control", "no-store");
  return reply;
}

Reply api_error(std::uint16_t status, std::string_view message) {
  base::Json object = base::Json::object();
  object["error"] = message;
  Reply reply = json_reply(object);
  reply.status = status;
  return no_store(std::move(reply));
}

Reply plain_text_reply(std::uint16_t status, std::string text) {
  Reply reply;
  reply.status = status;
  reply.content_type = kPlainTextType;
  reply.body = std::move(text);
  return reply;
}

}  // namespace kavrik::general
