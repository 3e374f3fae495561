#pragma once
// ICU's common library (libicuuc, which brings its data library), opened on
// first use rather than at program start: the ICU functions this code base
// calls, as one table of function pointers. ICU's exported names carry the
// version of the headers we build against; the same version's library is
// opened.
//
// Threading: the table is loaded once (thread-safe) and immutable after.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include "base/result.h"
#include "base/shared_library.h"

namespace base {

struct IcuLibrary {
  // Character properties.
  decltype(&u_isalnum) isAlnum = nullptr;
  decltype(&u_isUAlphabetic) isUAlphabetic = nullptr;
  decltype(&u_isUWhiteSpace) isUWhiteSpace = nullptr;
  decltype(&u_charType) charType = nullptr;
  decltype(&u_errorName) errorName = nullptr;
  // UTF-8 and UTF-16.
  decltype(&u_strToUTF8) strToUtf8 = nullptr;
  decltype(&u_strFromUTF8) strFromUtf8 = nullptr;
  // Legacy encodings.
  decltype(&ucnv_open) converterOpen = nullptr;
  decltype(&ucnv_close) converterClose = nullptr;
  decltype(&ucnv_setToUCallBack) converterSetToUCallBack = nullptr;
  decltype(&ucnv_toUChars) converterToUChars = nullptr;
  // The callback that stops a conversion at the first unmappable byte.
  UConverterToUCallback toUCallbackStop = nullptr;
  // Normalisation.
  decltype(&unorm2_getNFKCInstance) nfkcInstance = nullptr;
  decltype(&unorm2_normalize) normalize = nullptr;
  // Case mapping.
  decltype(&ucasemap_open) caseMapOpen = nullptr;
  decltype(&ucasemap_close) caseMapClose = nullptr;
  decltype(&ucasemap_utf8ToLower) caseMapUtf8ToLower = nullptr;
  decltype(&ucasemap_utf8ToUpper) caseMapUtf8ToUpper = nullptr;

  // Keeps the functions above valid.
  std::shared_ptr<const SharedLibrary> library;
};

// The file name of ICU's common library for the headers' version, e.g.
// "libicuuc.so.72".
const std::string& icuLibraryFileName();

// Opens the named library and resolves every function of the table. Fails
// with the library's error ("<name> could not be loaded: …", "<name> has no
// symbol …"). Used by icu() and by tests of the failure path.
Result<IcuLibrary> loadIcuLibrary(const std::string& fileName);

// The process's table, loaded on the first call. Throws std::runtime_error
// with the load failure's message when ICU is missing; every later call
// throws the same.
const IcuLibrary& icu();

// UTF-16 code units as UTF-8 through the table; nullopt when ICU refuses
// them (an unpaired surrogate).
std::optional<std::string> utf8FromUtf16(const IcuLibrary& icu, const UChar* units,
                                         std::int32_t count);

// Whether the code point is a Unicode letter or decimal digit (ICU's
// u_isalnum). ASCII is answered without opening ICU.
bool isLetterOrDigit(char32_t codePoint);

}  // namespace base
