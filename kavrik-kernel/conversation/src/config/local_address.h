#pragma once
// Whether a model engine's URL points at this machine, for the offline check.
//
// Threading: pure function.

#include <string_view>

namespace kavrik::detail {

// Parses url (with "http://" put in front when it holds no "://") and tells
// whether its host is localhost (any case), an IPv4 address 127.x.x.x or
// 0.0.0.0, or the IPv6 address ::1 or ::. A URL that does not parse is not
// local.
bool is_local_engine_url(std::string_view url);

}  // namespace kavrik::detail
