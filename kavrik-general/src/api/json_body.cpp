/*
 * Decides whether a request body may be read as JSON, then parses it. read_json_body() asks
 * json_body_rejection() first, so a wrong media type gives 415 before a syntax error can give 400.
 */
#include "kavrik_general/api/json_body.h"

#include <base/text.h>

namespace kavrik::general {

bool is_json_media_type(std::string_view content_type) {
  const std::size_t end = content_type.find(';');
  // "Application/Problem+JSON; charset=utf-8" becomes "application/problem+json" and passes by its
  // suffix, while a bare "+json" subtype fails the size test. Without a ';', end is npos and the
  // whole text is taken.
  const std::string media = base::asciiLower(base::trim(content_type.substr(0, end)));
  constexpr std::string_view kApplication = "application/";
  if (!media.starts_with(kApplication)) return false;
  const std::string_view subtype = std::string_view(media).substr(kApplication.size());
  return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

std::optional<Reply> json_body_rejection(std::optional<std::string_view> content_type,
                                         bool has_body_bytes) {
  if (content_type ? is_json_media_type(*content_type) : !has_body_bytes) return std::nullopt;
  return plain_text_reply(415, std::string(kExpectedJsonText));
}

tl::expected<base::Json, Reply> read_json_body(std::optional<std::string_view> content_type,
                                               std::string_view body) {
  if (auto rejected = json_body_rejection(content_type, !body.empty())) {
    return tl::unexpected(std::move(*rejected));
  }
  // Only an empty body gets here without a content type; it yields a null value, not a parse
  // error.
  if (!content_type) return base::Json();
  try {
    return base::parseJson(body);
  } catch (const base::JsonSyntaxError& error) {
    return tl::unexpected(plain_text_reply(
        400, std::string("Failed to parse the request body as JSON: ") + error.what()));
  }
}

}  // namespace kavrik::general
