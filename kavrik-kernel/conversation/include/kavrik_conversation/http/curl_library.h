#pragma once
// libcurl, opened on first use rather than at program start: its dependency
// tree (TLS, Kerberos, LDAP, compression…) is most of what a start of the
// program would otherwise load and relocate. Every libcurl call of the
// kernel goes through this table.
//
// Threading: the table is loaded once (thread-safe) and immutable after;
// the functions keep libcurl's own threading rules.

#include <memory>
#include <string>

#include <base/result.h>
#include <base/shared_library.h>
#include <curl/curl.h>

namespace kavrik::detail {

struct CurlLibrary {
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_multi_init) multi_init = nullptr;
  decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&curl_multi_perform) multi_perform = nullptr;
  decltype(&curl_multi_poll) multi_poll = nullptr;
  decltype(&curl_multi_info_read) multi_info_read = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  decltype(&curl_url) url_new = nullptr;
  decltype(&curl_url_cleanup) url_cleanup = nullptr;
  decltype(&curl_url_set) url_set = nullptr;
  decltype(&curl_url_get) url_get = nullptr;
  decltype(&curl_free) text_free = nullptr;

  // Keeps the functions above valid.
  std::shared_ptr<const base::SharedLibrary> library;
};

// The library the kernel was built against (its soname).
inline constexpr const char* kCurlLibraryName = "libcurl.so.4";

// Opens the named library, resolves the table and runs libcurl's global
// set-up. Fails with the library's error ("<name> could not be loaded: …",
// "<name> has no symbol …", "<name> could not be initialised: …").
base::Result<CurlLibrary> load_curl_library(const std::string& file_name);

// The process's table, loaded on the first call; a failure is kept and
// returned again by every later call.
base::Result<const CurlLibrary*> try_curl();

// try_curl() for code that has no error value of its own to return: throws
// std::runtime_error with the load failure's message.
const CurlLibrary& curl();

}  // namespace kavrik::detail
