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

// 200 "text/html; charset=utf-8", no-store: the override file's bytes when
// it can be read, else the built-in page. Never fails.
Reply serve_web_index(const EnvLookup& env);

// 200 "image/png" from static memory, cacheable for a day.
Reply serve_logo();

}  // namespace kavrik::general
