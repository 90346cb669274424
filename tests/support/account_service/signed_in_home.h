#pragma once
// A temporary home for account tests that run inside the test process: HOME
// points at a fresh directory (USERPROFILE unset), BRENK_API_URL and
// SSL_CERT_FILE at a scripted account service. Everything is put back when the
// object goes.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "state/config.h"
#include "state/identity.h"
#include "state/state_dir.h"
#include "support/account_service/account_service.h"

namespace brenk::testing {

class ScopedEnvVar {
 public:
  ScopedEnvVar(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value != nullptr) {
      ::setenv(name_.c_str(), value, 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnvVar() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnvVar(const ScopedEnvVar&) = delete;
  ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class AccountHome {
 public:
  explicit AccountHome(AccountService::Scheme scheme = AccountService::Scheme::kHttps,
                       const nlohmann::json& script = nlohmann::json::object())
      : service(scheme, script) {
    env_.push_back(std::make_unique<ScopedEnvVar>("USERPROFILE", nullptr));
    env_.push_back(std::make_unique<ScopedEnvVar>("HOME", home.path().c_str()));
    env_.push_back(std::make_unique<ScopedEnvVar>("BRENK_API_URL", service.base_url().c_str()));
    env_.push_back(std::make_unique<ScopedEnvVar>("SSL_CERT_FILE", service.ca_file().c_str()));
  }

  bool ok() const { return home.ok() && service.ok(); }
  std::string error() const { return home.ok() ? service.error() : "no scratch directory"; }

  std::string state_dir() const { return home / ".brenk"; }
  std::string config_file() const { return state_dir() + "/brenkd.json"; }
  std::string key_file() const { return state_dir() + "/brenkd.key"; }
  std::string config_text() const { return account_service_detail::read_file(config_file()); }

  // Writes brenkd.json as given (raw text, so tests can plant markers).
  bool write_config_text(const std::string& text) const {
    std::error_code ec;
    std::filesystem::create_directories(state_dir(), ec);
    return account_service_detail::write_file(config_file(), text);
  }

  // Creates brenkd.key and returns the node's EndpointId text.
  std::string make_identity() const {
    auto id = state::load_or_create_identity(key_file());
    return id ? id->endpoint_text() : std::string();
  }

  ScratchDir home;
  AccountService service;

 private:
  std::vector<std::unique_ptr<ScopedEnvVar>> env_;
};

}  // namespace brenk::testing
