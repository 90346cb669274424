// Every session test writes its state (meta.json) under one temporary home,
// set before any test starts a thread that reads the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace brenk::session {

std::filesystem::path test_home();

namespace {

class TestHome : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<testing::TempDir>();
    platform::set_env("USERPROFILE", dir_->path().string());
  }
  // The directory is left in place: session threads of the last test may
  // still be finishing.
  std::unique_ptr<testing::TempDir> dir_;
};

TestHome* const home = static_cast<TestHome*>(::testing::AddGlobalTestEnvironment(new TestHome));

}  // namespace

std::filesystem::path test_home() { return home->dir_->path(); }

}  // namespace brenk::session
