/*
 * Checks the loading of shared libraries at run time and of the ICU function table.
 * SharedLibrary::open and symbol return a Result whose error names the library or symbol.
 * SymbolBinder fills typed function pointers and remembers a failure, so a caller can bind several
 * and check once. base::icu() hands out the same loaded table on repeated calls.
 */
#include "base/shared_library.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/icu_library.h"

using namespace base;

namespace {

constexpr const char* kMissingLibrary = "libvemilota-missing.so.7";

TEST(SharedLibrary, AMissingLibraryIsAnErrorNamingIt) {
  Result<SharedLibrary> opened = SharedLibrary::open(kMissingLibrary);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, "library_missing");
  EXPECT_EQ(opened.error().message,
            "libvemilota-missing.so.7 could not be loaded: libvemilota-missing.so.7: cannot open "
            "shared object file: No such file or directory");
}

TEST(SharedLibrary, ResolvesFunctionsAndNamesAMissingSymbol) {
  Result<SharedLibrary> opened = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(opened->fileName(), "libc.so.6");

  decltype(&std::strlen) length = nullptr;
  SymbolBinder bind(*opened);
  bind(length, "strlen");
  ASSERT_FALSE(bind.failure());
  EXPECT_EQ(length("four"), 4u);

  Result<void*> missing = opened->symbol("vemilota_no_such_function");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "symbol_missing");
  // What follows the colon is the system loader's own text, so the comparison stops there.
  EXPECT_TRUE(
      missing.error().message.starts_with("libc.so.6 has no symbol vemilota_no_such_function: "))
      << missing.error().message;
}

TEST(SharedLibrary, TheBinderKeepsTheFirstFailureAndStops) {
  Result<SharedLibrary> opened = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(opened);
  decltype(&std::strlen) first = nullptr;
  decltype(&std::strlen) second = nullptr;
  decltype(&std::strlen) third = nullptr;
  SymbolBinder bind(*opened);
  bind(first, "strlen");
  bind(second, "vemilota_first_missing");
  // strlen exists, but after the failure on second the binder resolves nothing more, so third
  // stays null while first keeps its address.
  bind(third, "strlen");
  ASSERT_TRUE(bind.failure());
  EXPECT_TRUE(
      bind.failure()->message.starts_with("libc.so.6 has no symbol vemilota_first_missing: "));
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(third, nullptr);
}

TEST(IcuLibrary, LoadsTheVersionOfTheHeaders) {
  EXPECT_EQ(icuLibraryFileName(), "libicuuc.so." + std::to_string(U_ICU_VERSION_MAJOR_NUM));
  const IcuLibrary& icuTable = base::icu();
  EXPECT_TRUE(icuTable.isAlnum(U'é'));
  EXPECT_EQ(icuTable.charType(U'7'), U_DECIMAL_DIGIT_NUMBER);
  EXPECT_EQ(&base::icu(), &icuTable);
}

TEST(IcuLibrary, Utf16BecomesUtf8UnlessASurrogateIsUnpaired) {
  // The last two units are a surrogate pair for U+1F600. A length of 3 cuts it and leaves a lone
  // high surrogate, which gives nullopt, whereas a length of 0 gives an empty string.
  const UChar text[] = {u'a', 0x00E9, 0xD83D, 0xDE00};
  EXPECT_EQ(utf8FromUtf16(base::icu(), text, 4), "a\u00e9\U0001F600");
  EXPECT_EQ(utf8FromUtf16(base::icu(), text, 0), "");
  EXPECT_EQ(utf8FromUtf16(base::icu(), text, 3), std::nullopt);
}

TEST(IcuLibrary, AMissingLibraryOrFunctionIsAnError) {
  Result<IcuLibrary> missing = loadIcuLibrary(kMissingLibrary);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(
      missing.error().message.starts_with("libvemilota-missing.so.7 could not be loaded: "));

  // libc has none of ICU's functions: the first one of the table is named.
  Result<IcuLibrary> wrong = loadIcuLibrary("libc.so.6");
  ASSERT_FALSE(wrong);
  // ICU's function names carry its major version as a suffix, so the expected symbol is built from
  // the version in the headers.
  EXPECT_TRUE(wrong.error().message.starts_with("libc.so.6 has no symbol u_isalnum_" +
                                                std::to_string(U_ICU_VERSION_MAJOR_NUM) + ": "))
      << wrong.error().message;
}

}  // namespace
