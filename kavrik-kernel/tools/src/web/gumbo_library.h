#pragma once
// gumbo, opened on first use rather than at program start: only the web
// tools parse HTML, so no other command maps and relocates it. Every gumbo
// call of the kernel goes through this table.
//
// Threading: the table is loaded once (thread-safe) and immutable after;
// gumbo keeps no global state of its own.

#include <memory>
#include <string>

#include <base/result.h>
#include <base/shared_library.h>
#include <gumbo.h>

namespace kavrik::detail {

struct GumboLibrary {
  decltype(&gumbo_parse_with_options) parse_with_options = nullptr;
  decltype(&gumbo_destroy_output) destroy_output = nullptr;
  // The library's kGumboDefaultOptions.
  const GumboOptions* default_options = nullptr;

  // Keeps the functions above valid.
  std::shared_ptr<const base::SharedLibrary> library;
};

// The library the kernel was built against (its soname).
inline constexpr const char* kGumboLibraryName = "libgumbo.so.1";

// Opens the named library and resolves the table. Fails with the library's
// error ("<name> could not be loaded: …", "<name> has no symbol …").
base::Result<GumboLibrary> load_gumbo_library(const std::string& file_name);

// The process's table or its load error, loaded on the first call and kept.
const base::Result<GumboLibrary>& process_gumbo_library();

// The process's table; throws std::runtime_error with the load error when
// the library is unusable.
const GumboLibrary& gumbo();

}  // namespace kavrik::detail
