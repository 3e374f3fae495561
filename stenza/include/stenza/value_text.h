#pragma once
// The text form of JSON values as the engine shows them in messages and
// templates: texts unchanged, integers in decimal, reals in ECMAScript form
// with ".0" kept on integral values, lists as "[a, b]", maps as "{k: v}".
// Pure functions; safe to call from anywhere.

#include <string>

#include "base/json.h"

namespace stenza {

std::string valueText(const base::Json& value);
std::string realText(double value);

}  // namespace stenza
