/*
 * Turns byte strings in UTF-16, GB18030, windows-1252 and ISO 8859-1 into UTF-8. UTF-16 and ISO
 * 8859-1 are decoded by hand and written through append_utf8; the other two go through icu_decode,
 * which opens a converter, fills a UTF-16 buffer and converts that. The strict decoders give up
 * with nullopt on malformed input, while the two single-byte ones return text in any case.
 */
#include "text/encodings.h"

#include <memory>
#include <vector>

#include <base/icu_library.h>

namespace kavrik::detail {
namespace {

struct ConverterCloser {
  void operator()(UConverter* converter) const { base::icu().converterClose(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// Converters are stateful, so each decode opens its own; ICU shares the
// tables underneath.
ConverterPtr open_converter(const base::IcuLibrary& icu, const char* name, bool strict) {
  UErrorCode status = U_ZERO_ERROR;
  ConverterPtr converter(icu.converterOpen(name, &status));
  if (U_FAILURE(status)) return nullptr;
  // By default ICU puts U+FFFD in place of malformed input and reports success; the stop callback
  // makes it an error status instead.
  if (strict) {
    icu.converterSetToUCallBack(converter.get(), icu.toUCallbackStop, nullptr, nullptr, nullptr,
                                &status);
  }
  return U_FAILURE(status) ? nullptr : std::move(converter);
}

// nullopt when the converter is missing or meets a malformed sequence.
std::optional<std::string> icu_decode(const char* name, std::string_view bytes, bool strict) {
  if (bytes.empty()) return std::string();
  const base::IcuLibrary& icu = base::icu();
  ConverterPtr converter = open_converter(icu, name, strict);
  if (!converter) return std::nullopt;
  // Should this still be too small, ICU reports an overflow and the result is nullopt, not cut
  // text.
  std::vector<UChar> units(bytes.size() * 2 + 4);
  UErrorCode status = U_ZERO_ERROR;
  const int32_t count =
      icu.converterToUChars(converter.get(), units.data(), static_cast<int32_t>(units.size()),
                            bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  return base::utf8FromUtf16(icu, units.data(), count);
}

bool is_in(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// Length of the GB18030 unit that starts at i, as the WHATWG decoder reads
// it; 0 marks the lone byte 0x80, which that decoder alone maps to the euro
// sign (ICU's gb18030 table rejects it).
std::size_t gbk_unit_length(std::string_view bytes, std::size_t i) {
  const auto lead = static_cast<unsigned char>(bytes[i]);
  if (lead == 0x80) return 0;
  // Only the length is judged here; ICU rejects a cut-off or impossible unit later. 0x81 0x30
  // opens a four-byte unit and 0x81 0x80 is a two-byte one, so that 0x80 is not taken for a euro
  // sign.
  if (lead < 0x80 || lead == 0xFF || i + 1 >= bytes.size()) return 1;
  const auto second = static_cast<unsigned char>(bytes[i + 1]);
  return is_in(second, 0x30, 0x39) ? 4 : 2;
}

}  // namespace

// 0x20AC takes the three-byte branch: 0xE2 0x82 0xAC. Surrogates are not filtered here; the caller
// has to keep them out.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::optional<std::string> decode_utf16_strict(std::string_view bytes, Utf16Order order) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  auto unit_at = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return order == Utf16Order::little ? (b << 8) | a : (a << 8) | b;
  };
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const char32_t unit = unit_at(i);
    // The pair branch below consumes its low surrogate, so one met here is unpaired.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return std::nullopt;
    if (unit < 0xD800 || unit > 0xDBFF) {
      append_utf8(out, unit);
      continue;
    }
    if (i + 3 >= bytes.size()) return std::nullopt;
    const char32_t low = unit_at(i + 2);
    if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
    // Each half carries ten bits: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    i += 2;
  }
  return out;
}

// Cuts the input at each lone 0x80 and lets ICU decode the runs between: 0x41 0x80 0x42 becomes
// "A", the euro sign, "B".
std::optional<std::string> decode_gbk_strict(std::string_view bytes) {
  std::string out;
  std::size_t run_start = 0;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t length = gbk_unit_length(bytes, i);
    if (length != 0) {
      // A cut-off unit can carry i past the end; the loop then stops and ICU sees the short tail.
      i += length;
      continue;
    }
    auto run = icu_decode("gb18030", bytes.substr(run_start, i - run_start), true);
    if (!run) return std::nullopt;
    out += *run;
    append_utf8(out, 0x20AC);
    run_start = ++i;
  }
  auto run = icu_decode("gb18030", bytes.substr(std::min(run_start, bytes.size())), true);
  if (!run) return std::nullopt;
  return out + *run;
}

std::string decode_windows_1252(std::string_view bytes) {
  if (auto text = icu_decode("windows-1252", bytes, false)) return *text;
  // ICU without its data: the bytes as ISO 8859-1 keep every byte visible.
  return decode_latin1(bytes);
}

std::string decode_latin1(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // Without the cast a signed char 0xE9 would widen to 0xFFFFFFE9.
  for (const char byte : bytes) append_utf8(out, static_cast<unsigned char>(byte));
  return out;
}

}  // namespace kavrik::detail
