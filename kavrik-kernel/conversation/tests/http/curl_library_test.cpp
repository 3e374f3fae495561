#include "kavrik_conversation/http/curl_library.h"

#include <gtest/gtest.h>

#include <string>

#include "kavrik_conversation/http/curl_handles.h"

namespace kavrik::detail {
namespace {

TEST(CurlLibrary, AMissingLibraryIsAnErrorNamingIt) {
  const base::Result<CurlLibrary> missing = load_curl_library("libvemilota-curl-missing.so.4");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "libvemilota-curl-missing.so.4 could not be loaded: libvemilota-curl-missing.so.4: "
            "cannot open shared object file: No such file or directory");
}

TEST(CurlLibrary, ALibraryWithoutCurlsFunctionsIsAnErrorNamingTheFirst) {
  const base::Result<CurlLibrary> wrong = load_curl_library("libc.so.6");
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().message.starts_with("libc.so.6 has no symbol curl_global_init: "))
      << wrong.error().message;
}

TEST(CurlLibrary, TheProcessTableParsesUrls) {
  const CurlLibrary& table = curl();
  ASSERT_TRUE(try_curl());
  EXPECT_EQ(*try_curl(), &table);
  const CurlUrl url(table.url_new());
  ASSERT_TRUE(url);
  ASSERT_EQ(table.url_set(url.get(), CURLUPART_URL, "http://127.0.0.1:8080/x", 0), CURLUE_OK);
  char* port = nullptr;
  ASSERT_EQ(table.url_get(url.get(), CURLUPART_PORT, &port, 0), CURLUE_OK);
  const CurlText owned(port);
  EXPECT_EQ(std::string(owned.get()), "8080");
}

}  // namespace
}  // namespace kavrik::detail
