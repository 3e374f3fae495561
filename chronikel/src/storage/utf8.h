#pragma once
// UTF-8 well-formedness as CBOR text strings require it: shortest forms
// only, no surrogates, nothing above U+10FFFF.

#include <string_view>

namespace chronikel::detail {

bool isValidUtf8(std::string_view text);

}  // namespace chronikel::detail
