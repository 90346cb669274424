#include <dlfcn.h>

#include "platform/shared_library.h"

namespace brenk::platform {
namespace {

// dlerror() keeps its text per thread; read it right after the failing call.
std::string loader_error(const std::string& fallback) {
  const char* text = ::dlerror();
  return text != nullptr ? std::string(text) : fallback;
}

}  // namespace

Result<SharedLibrary> SharedLibrary::open(const std::string& soname) {
  // RTLD_NOW: a missing symbol of the library's own dependencies fails here,
  // not in the middle of a request. RTLD_LOCAL: its symbols never satisfy
  // another library's references by accident.
  void* handle = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return fail(loader_error(soname + ": cannot be loaded"));
  return SharedLibrary(handle, soname);
}

Result<void*> SharedLibrary::symbol(const std::string& name) const {
  ::dlerror();  // clear a stale text, so that a null address can be told apart
  void* address = ::dlsym(handle_, name.c_str());
  if (address == nullptr) {
    return fail(loader_error(fmt::format("{}: symbol {} has a null address", soname_, name)));
  }
  return address;
}

}  // namespace brenk::platform
