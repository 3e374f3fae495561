/*
 * Checks loading the Gumbo HTML parser as a shared library at run time: an absent library and one
 * without the parser's functions each give an error text, while gumbo() returns the same table on
 * repeated calls and that table can parse a document.
 */
#include "web/gumbo_library.h"

#include <gtest/gtest.h>

#include <string>

#include "web/gumbo_document.h"

namespace kavrik::detail {
namespace {

TEST(GumboLibrary, AMissingLibraryIsAnErrorNamingIt) {
  const base::Result<GumboLibrary> missing = load_gumbo_library("libvemilota-gumbo-missing.so.1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "libvemilota-gumbo-missing.so.1 could not be loaded: libvemilota-gumbo-missing.so.1: "
            "cannot open shared object file: No such file or directory");
}

TEST(GumboLibrary, ALibraryWithoutGumbosFunctionsIsAnErrorNamingTheFirst) {
  // The C library loads but exports no Gumbo functions, so this failure comes from the symbol
  // lookup and not from opening the file.
  const base::Result<GumboLibrary> wrong = load_gumbo_library("libc.so.6");
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(
      wrong.error().message.starts_with("libc.so.6 has no symbol gumbo_parse_with_options: "))
      << wrong.error().message;
}

TEST(GumboLibrary, TheProcessTableParsesDocuments) {
  const GumboLibrary& table = gumbo();
  EXPECT_EQ(&gumbo(), &table);
  ASSERT_NE(table.default_options, nullptr);
  const GumboDocument document(table, R"(<p><a href="/x" class="r">one</a></p>)");
  ASSERT_NE(document.root(), nullptr);
  EXPECT_EQ(document.root()->type, GUMBO_NODE_ELEMENT);
  EXPECT_EQ(document.root()->v.element.tag, GUMBO_TAG_HTML);
}

}  // namespace
}  // namespace kavrik::detail
