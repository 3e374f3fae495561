/*
 * Loads gumbo at run time into a table of function pointers, once per process, and keeps either
 * the table or the load error.
 */
#include "web/gumbo_library.h"

#include <stdexcept>

namespace kavrik::detail {

base::Result<GumboLibrary> load_gumbo_library(const std::string& file_name) {
  return base::loadFunctionTable<GumboLibrary>(
      file_name, [](GumboLibrary& table, base::SymbolBinder& bind) {
        bind(table.parse_with_options, "gumbo_parse_with_options");
        bind(table.destroy_output, "gumbo_destroy_output");
        bind(table.default_options, "kGumboDefaultOptions");
      });
}

const base::Result<GumboLibrary>& process_gumbo_library() {
  // Loaded once and kept for the life of the process.
  static const base::Result<GumboLibrary>* const loaded =
      new base::Result<GumboLibrary>(load_gumbo_library(kGumboLibraryName));
  return *loaded;
}

const GumboLibrary& gumbo() {
  const base::Result<GumboLibrary>& loaded = process_gumbo_library();
  // The kept error is thrown again on each call; loading is not retried.
  if (!loaded) {
    throw std::runtime_error(loaded.error().message);
  }
  return *loaded;
}

}  // namespace kavrik::detail
