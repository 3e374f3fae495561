#include "base/shared_library.h"

#include <dlfcn.h>

namespace base {
namespace {

std::string loaderText() {
  const char* text = ::dlerror();
  return text != nullptr ? text : "unknown error";
}

}  // namespace

Result<SharedLibrary> SharedLibrary::open(const std::string& fileName) {
  // Local binding keeps the library's names from resolving anyone else's;
  // lazy binding leaves unused functions unresolved.
  void* handle = ::dlopen(fileName.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    return fail("library_missing", fileName + " could not be loaded: " + loaderText());
  }
  return SharedLibrary(handle, fileName);
}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    if (_handle != nullptr) ::dlclose(_handle);
    _handle = std::exchange(other._handle, nullptr);
    _fileName = std::move(other._fileName);
  }
  return *this;
}

SharedLibrary::~SharedLibrary() {
  if (_handle != nullptr) ::dlclose(_handle);
}

Result<void*> SharedLibrary::symbol(const char* name) const {
  // Clears an earlier failure so the text read below is this call's.
  ::dlerror();
  void* address = ::dlsym(_handle, name);
  if (address == nullptr) {
    return fail("symbol_missing",
                _fileName + " has no symbol " + std::string(name) + ": " + loaderText());
  }
  return address;
}

}  // namespace base
