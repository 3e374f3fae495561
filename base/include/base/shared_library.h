#pragma once
// A shared object opened at run time (dlopen) instead of at program start.
// Programs that must start fast keep large libraries (libcurl, ICU) out of
// their start and open them here on first use. Failures are values with
// texts that name the library, never a crash.
//
// Threading: a SharedLibrary is immutable once opened and safe to share;
// resolving symbols from several threads at once is safe.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/result.h"

namespace base {

class SharedLibrary {
 public:
  // Opens the library by file name (searched as the dynamic loader does,
  // e.g. "libcurl.so.4"). Fails with code "library_missing" and the message
  // "<fileName> could not be loaded: <loader's text>".
  static Result<SharedLibrary> open(const std::string& fileName);

  SharedLibrary(SharedLibrary&& other) noexcept
      : _handle(std::exchange(other._handle, nullptr)), _fileName(std::move(other._fileName)) {}
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  // Closes the library: nothing resolved from it may be used afterwards.
  ~SharedLibrary();

  const std::string& fileName() const { return _fileName; }

  // The address of a symbol. Fails with code "symbol_missing" and the
  // message "<fileName> has no symbol <name>: <loader's text>".
  Result<void*> symbol(const char* name) const;

 private:
  SharedLibrary(void* handle, std::string fileName)
      : _handle(handle), _fileName(std::move(fileName)) {}

  void* _handle;
  std::string _fileName;
};

// Fills a table of function pointers from one library and keeps the first
// failure, so a facade resolves all its functions and checks once:
//
//   SymbolBinder bind(library);
//   bind(table.open, "thing_open");
//   bind(table.close, "thing_close");
//   if (auto failure = bind.failure()) ...
class SymbolBinder {
 public:
  explicit SymbolBinder(const SharedLibrary& library) : _library(library) {}

  template <typename Function>
  void operator()(Function& slot, const char* name) {
    slot = nullptr;
    if (_failure) return;
    Result<void*> address = _library.symbol(name);
    if (!address) {
      _failure = address.error();
      return;
    }
    slot = reinterpret_cast<Function>(*address);
  }

  // The first symbol that could not be found, if any.
  const std::optional<Error>& failure() const { return _failure; }

 private:
  const SharedLibrary& _library;
  std::optional<Error> _failure;
};

// Opens fileName and fills a table of function pointers through
// bindAll(table, binder); the table's `library` member keeps the library
// open for as long as the table lives. Fails with the first error (a missing
// library or symbol).
template <typename Table, typename BindAll>
Result<Table> loadFunctionTable(const std::string& fileName, BindAll&& bindAll) {
  Result<SharedLibrary> opened = SharedLibrary::open(fileName);
  if (!opened) return tl::unexpected(opened.error());
  auto library = std::make_shared<const SharedLibrary>(std::move(*opened));
  Table table;
  SymbolBinder bind(*library);
  bindAll(table, bind);
  if (bind.failure()) return tl::unexpected(*bind.failure());
  table.library = std::move(library);
  return table;
}

}  // namespace base
