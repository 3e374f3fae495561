/*
 * Binds the Gumbo HTML parser at run time through a table of its symbols, which gumbo() shares
 * with its callers.
 */
#include "web/gumbo_library.h"

#include <stdexcept>

namespace kavrik::detail {

base::Result<GumboLibrary> load_gumbo_library(const std::string& file_name) {
  return base::loadFunctionTable<GumboLibrary>(
      file_name, [](GumboLibrary& table, base::SymbolBinder& bind) {
        bind(table.parse_with_options, "gumbo_parse_with_options");
        bind(table.destroy_output, "gumbo_destroy_output");
        bind(table.get_attribute, "gumbo_get_attribute");
        // This symbol is a data object, unlike the three functions above.
        bind(table.default_options, "kGumboDefaultOptions");
      });
}

const GumboLibrary& gumbo() {
  // Loaded once and kept for the life of the process.
  static const base::Result<GumboLibrary>* const loaded =
      new base::Result<GumboLibrary>(load_gumbo_library(kGumboLibraryName));
  // A failed load is kept too, so later calls throw the same message without trying again.
  if (!*loaded) {
    throw std::runtime_error(loaded->error().message);
  }
  return **loaded;
}

}  // namespace kavrik::detail
