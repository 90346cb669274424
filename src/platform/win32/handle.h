#pragma once
// A kernel handle owned by one object and closed when that object dies.
#include <windows.h>

#include <utility>

namespace brenk::platform::win32 {

// The API reports a failed open either as INVALID_HANDLE_VALUE (CreateFileW,
// CreateNamedPipeW) or as null (most other calls); both are held as no handle.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  ~Handle() { reset(); }

  HANDLE get() const { return h_; }
  bool ok() const { return h_ != nullptr; }
  // The handle, which the caller now owns (null when there was none).
  HANDLE release() { return std::exchange(h_, nullptr); }
  void reset() {
    if (h_ != nullptr) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace brenk::platform::win32
