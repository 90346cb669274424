#pragma once
// A fresh directory, readable by this user only, under the system's temporary
// folder (TMPDIR, else /tmp) with a short name (Unix socket paths inside it
// must fit in 108 bytes), removed with everything in it when the object dies.
#include <filesystem>

namespace brenk::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace brenk::testing
