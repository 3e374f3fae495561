/*
 * Loads libcurl at run time and gives the rest of the code a table of its functions.
 * load_curl_library binds the symbols and runs the global initialisation, try_curl keeps the one
 * result for the whole process, and curl() is the form that throws instead of returning an error.
 */
#include "kavrik_conversation/http/curl_library.h"

#include <stdexcept>

namespace kavrik::detail {

base::Result<CurlLibrary> load_curl_library(const std::string& file_name) {
  // Kept out of the table because it is called only here, and must not be called again by users of
  // the table.
  decltype(&curl_global_init) global_init = nullptr;
  base::Result<CurlLibrary> loaded = base::loadFunctionTable<CurlLibrary>(
      file_name, [&global_init](CurlLibrary& table, base::SymbolBinder& bind) {
        bind(global_init, "curl_global_init");
        bind(table.easy_init, "curl_easy_init");
        bind(table.easy_cleanup, "curl_easy_cleanup");
        bind(table.easy_setopt, "curl_easy_setopt");
        bind(table.easy_getinfo, "curl_easy_getinfo");
        bind(table.easy_strerror, "curl_easy_strerror");
        bind(table.multi_init, "curl_multi_init");
        bind(table.multi_cleanup, "curl_multi_cleanup");
        bind(table.multi_add_handle, "curl_multi_add_handle");
        bind(table.multi_remove_handle, "curl_multi_remove_handle");
        bind(table.multi_perform, "curl_multi_perform");
        bind(table.multi_poll, "curl_multi_poll");
        bind(table.multi_info_read, "curl_multi_info_read");
        bind(table.slist_append, "curl_slist_append");
        bind(table.slist_free_all, "curl_slist_free_all");
        bind(table.url_new, "curl_url");
        bind(table.url_cleanup, "curl_url_cleanup");
        bind(table.url_set, "curl_url_set");
        bind(table.url_get, "curl_url_get");
        bind(table.text_free, "curl_free");
      });
  // Return before the call below: global_init may still be null when binding failed.
  if (!loaded) {
    return loaded;
  }
  // Done here, once, so that no two threads run it at the same time.
  if (const CURLcode code = global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return base::fail("library_unusable",
                      file_name + " could not be initialised: " + loaded->easy_strerror(code));
  }
  return loaded;
}

base::Result<const CurlLibrary*> try_curl() {
  // Loaded once and kept for the life of the process: handles may be freed
  // by static destructors.
  static const base::Result<CurlLibrary>* const loaded =
      new base::Result<CurlLibrary>(load_curl_library(kCurlLibraryName));
  // A failure is kept like a success, so later calls return the same error and loading is not
  // tried again.
  if (!*loaded) {
    return tl::unexpected(loaded->error());
  }
  // The first star gives the stored result, the second its table. The pointer stays valid because
  // the result is never deleted.
  return &**loaded;
}

const CurlLibrary& curl() {
  base::Result<const CurlLibrary*> table = try_curl();
  if (!table) {
    throw std::runtime_error(table.error().message);
  }
  return **table;
}

}  // namespace kavrik::detail
