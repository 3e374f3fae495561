/*
 * Fills a table of ICU functions by symbol name from a shared library and builds small text
 * helpers on it. icu() loads the table on first use and throws if that failed; isLetterOrDigit
 * goes through it, while utf8FromUtf16 works on the table it is given.
 */
#include "base/icu_library.h"

#include <stdexcept>

#include <unicode/uversion.h>

// ICU's headers rename each function to carry the version ("u_isalnum" is
// "u_isalnum_72"); the exported symbol is the renamed one.
#define BASE_ICU_TEXT(name) #name
// The extra step is needed because # does not expand its argument: passing through here first
// turns u_isalnum into u_isalnum_72, while BASE_ICU_TEXT alone would give the name without its
// version.
#define BASE_ICU_SYMBOL(name) BASE_ICU_TEXT(name)

namespace base {

// With a major version of 72 this is "libicuuc.so.72", so the library matches the suffix of the
// symbols bound below.
const std::string& icuLibraryFileName() {
  static const std::string name = "libicuuc.so." BASE_ICU_SYMBOL(U_ICU_VERSION_MAJOR_NUM);
  return name;
}

Result<IcuLibrary> loadIcuLibrary(const std::string& fileName) {
  return loadFunctionTable<IcuLibrary>(fileName, [](IcuLibrary& table, SymbolBinder& bind) {
    bind(table.isAlnum, BASE_ICU_SYMBOL(u_isalnum));
    bind(table.isUAlphabetic, BASE_ICU_SYMBOL(u_isUAlphabetic));
    bind(table.isUWhiteSpace, BASE_ICU_SYMBOL(u_isUWhiteSpace));
    bind(table.charType, BASE_ICU_SYMBOL(u_charType));
    bind(table.errorName, BASE_ICU_SYMBOL(u_errorName));
    bind(table.strToUtf8, BASE_ICU_SYMBOL(u_strToUTF8));
    bind(table.strFromUtf8, BASE_ICU_SYMBOL(u_strFromUTF8));
    bind(table.converterOpen, BASE_ICU_SYMBOL(ucnv_open));
    bind(table.converterClose, BASE_ICU_SYMBOL(ucnv_close));
    bind(table.converterSetToUCallBack, BASE_ICU_SYMBOL(ucnv_setToUCallBack));
    bind(table.converterToUChars, BASE_ICU_SYMBOL(ucnv_toUChars));
    bind(table.toUCallbackStop, BASE_ICU_SYMBOL(UCNV_TO_U_CALLBACK_STOP));
    bind(table.nfkcInstance, BASE_ICU_SYMBOL(unorm2_getNFKCInstance));
    bind(table.normalize, BASE_ICU_SYMBOL(unorm2_normalize));
    bind(table.caseMapOpen, BASE_ICU_SYMBOL(ucasemap_open));
    bind(table.caseMapClose, BASE_ICU_SYMBOL(ucasemap_close));
    bind(table.caseMapUtf8ToLower, BASE_ICU_SYMBOL(ucasemap_utf8ToLower));
    bind(table.caseMapUtf8ToUpper, BASE_ICU_SYMBOL(ucasemap_utf8ToUpper));
  });
}

std::optional<std::string> utf8FromUtf16(const IcuLibrary& icu, const UChar* units,
                                         std::int32_t count) {
  // Three bytes of UTF-8 at most for each UTF-16 unit.
  std::string out(static_cast<std::size_t>(count) * 3 + 4, '\0');
  std::int32_t written = 0;
  UErrorCode status = U_ZERO_ERROR;
  // Ten units get 34 bytes of room, so space cannot run out. An unpaired surrogate does fail, and
  // the caller then gets no text at all.
  icu.strToUtf8(out.data(), static_cast<std::int32_t>(out.size()), &written, units, count, &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(written));
  return out;
}

bool isLetterOrDigit(char32_t codePoint) {
  // ASCII is answered without touching ICU, so it works even where the library cannot be loaded.
  // Other characters, such as U+00E9, need the table and can throw from icu().
  if (codePoint < 0x80) {
    const char c = static_cast<char>(codePoint);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  return icu().isAlnum(static_cast<UChar32>(codePoint)) != 0;
}

const IcuLibrary& icu() {
  // Loaded once and kept for the life of the process: functions taken from
  // it may be called from static destructors.
  static const Result<IcuLibrary>* const loaded =
      new Result<IcuLibrary>(loadIcuLibrary(icuLibraryFileName()));
  // A failed load is stored like a successful one, so later calls throw the same message without
  // trying again.
  if (!*loaded) throw std::runtime_error(loaded->error().message);
  return **loaded;
}

}  // namespace base

#undef BASE_ICU_SYMBOL
#undef BASE_ICU_TEXT
