#pragma once
// The static routes of the web API: the page (GET / and /index.html) and
// the logo (GET /logo.png). Both are compiled into the program; the page
// may be replaced by a file that KAVRIK_WEB_INDEX (or, only when that is
// not set at all, DOVRIN_WEB_INDEX) names, read afresh on every request.
//
// Threading: pure functions over immutable data and the given environment.

#include <string_view>

#include <kavrik_conversation/text/env_lookup.h>

#include "kavrik_general/api/reply.h"

namespace kavrik::general {

// The built-in page and logo (a 128 by 128 RGBA PNG).
std::string_view builtin_web_index();
std::string_view builtin_logo();

// The Content-Security-Policy of the built-in page: its inline script and
// style by their SHA-256 (computed by the build from the page), images and
// requests from its own origin only, no framing.
std::string_view builtin_web_index_policy();

// The Content-Security-Policy of an override page: no framing.
inline constexpr std::string_view kOverridePagePolicy = "frame-ancestors 'none'";

// 200 "text/html; charset=utf-8", no-store, X-Frame-Options "DENY": the
// override file's bytes when it can be read, else the built-in page, each
// with its Content-Security-Policy. Never fails.
Reply serve_web_index(const EnvLookup& env);

// 200 "image/png" from static memory, cacheable for a day.
Reply serve_logo();

}  // namespace kavrik::general
