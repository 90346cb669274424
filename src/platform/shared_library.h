#pragma once
// Shared libraries opened when first needed rather than at start-up: a daemon
// that never signs in or lists a directory should not map and relocate the
// TLS stack, the crypto library or Unicode tables it never calls.
//
// A library stays loaded until the process ends. Unloading libraries that own
// thread-local state or exit handlers (libcrypto, libcurl's TLS backends) is
// fragile, and the few libraries involved are opened once per process anyway:
// each user keeps its resolved functions in a function-local static.
#include <string>
#include <utility>

#include "util/result.h"

namespace brenk::platform {

class SharedLibrary {
 public:
  // Loads the library named `soname` (for example "libcurl.so.4") by the
  // system's usual search, binding all of its symbols at once and keeping them
  // out of the global namespace. Opening the same name again returns the same
  // library. Fails with the loader's text, which names the library
  // ("libx.so.1: cannot open shared object file: No such file or directory").
  // Thread-safe.
  static Result<SharedLibrary> open(const std::string& soname);

  // The address of the function or object `name`. Fails with the loader's
  // text, which names the symbol. Thread-safe.
  Result<void*> symbol(const std::string& name) const;

  // Resolves `name` into the function pointer `fn`, left unchanged on failure.
  template <class Fn>
  Status bind(const std::string& name, Fn*& fn) const {
    auto address = symbol(name);
    if (!address) return fail(address.error());
    fn = reinterpret_cast<Fn*>(*address);
    return ok();
  }

  const std::string& soname() const { return soname_; }

 private:
  SharedLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  void* handle_;  // never closed: see above
  std::string soname_;
};

}  // namespace brenk::platform
