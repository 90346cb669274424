#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <system_error>

#include "util/random.h"

namespace brenk::testing {

namespace {

// "bk." and ten random letters or digits: short, and (at 36^10) never the
// name of a directory another test made a moment before.
std::string random_name() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  uint8_t bytes[10];
  secure_random(bytes, sizeof bytes);
  std::string name = "bk.";
  for (uint8_t b : bytes) name += kAlphabet[b % 36];
  return name;
}

}  // namespace

TempDir::TempDir() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) {
    ADD_FAILURE() << "no temporary directory: " << ec.message();
    return;
  }
  // create_directory reports false for a name that exists already: a fresh
  // name is drawn then, so two tests never share a directory.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = base / random_name();
    if (!fs::create_directory(candidate, ec)) {
      if (ec) break;
      continue;
    }
    // Only this user may look inside, as with mkdtemp.
    fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) {
      std::error_code ignored;
      fs::remove(candidate, ignored);
      break;
    }
    path_ = std::move(candidate);
    return;
  }
  ADD_FAILURE() << "cannot create a temporary directory under " << base.string() << ": "
                << (ec ? ec.message() : "every name drawn was taken");
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace brenk::testing
