#pragma once
// Test side of the scripted account service (account_service.py beside this
// file): starts it on 127.0.0.1, over https with a throwaway certificate
// authority made with the `openssl` command at test time, or over plain http;
// replaces its script and reads back the requests it recorded. Header-only so
// that both the unit tests of src/account and the end-to-end scenarios use it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "state/config.h"
#include "support/paths.h"

extern char** environ;

namespace brenk::testing {

// A fresh directory under TMPDIR (or /tmp), removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = (base != nullptr && base[0] != '\0' ? std::string(base) : "/tmp");
    tmpl += "/brenk-acct-XXXXXX";
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~ScratchDir() {
    if (!path_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(path_, ec);
    }
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

namespace account_service_detail {

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces `path` whole, so a reader never sees half a file.
inline bool write_file(const std::string& path, const std::string& data) {
  const std::string tmp = path + ".part";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << data;
    if (!out.flush()) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

inline std::string hex_decode(const std::string& hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
  };
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
  }
  return out;
}

// Runs a program found on PATH with fixed arguments (no shell) and waits for
// it. Its output goes to /dev/null. True when it exited 0.
inline bool run_quietly(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace account_service_detail

// A throwaway certificate authority and a server certificate for 127.0.0.1
// and localhost signed by it, made once per test program.
class TestCertificates {
 public:
  static const TestCertificates& get() {
    static const TestCertificates certs;
    return certs;
  }
  bool ok() const { return ok_; }
  std::string ca_file() const { return dir_ / "ca.pem"; }
  std::string cert_file() const { return dir_ / "server.pem"; }
  std::string key_file() const { return dir_ / "server.key"; }
  // Another authority, which did not sign the server's certificate.
  std::string other_ca_file() const { return dir_ / "other-ca.pem"; }

 private:
  TestCertificates() {
    using account_service_detail::run_quietly;
    if (!dir_.ok()) return;
    const std::string ext = dir_ / "server.ext";
    if (!account_service_detail::write_file(ext,
                                            "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                            "basicConstraints=critical,CA:FALSE\n"
                                            "extendedKeyUsage=serverAuth\n")) {
      return;
    }
    ok_ = run_quietly({"openssl",
                       "req",
                       "-x509",
                       "-newkey",
                       "ec",
                       "-pkeyopt",
                       "ec_paramgen_curve:P-256",
                       "-nodes",
                       "-keyout",
                       dir_ / "ca.key",
                       "-out",
                       ca_file(),
                       "-days",
                       "2",
                       "-subj",
                       "/CN=brenk throwaway test CA",
                       "-addext",
                       "basicConstraints=critical,CA:TRUE",
                       "-addext",
                       "keyUsage=critical,keyCertSign,cRLSign"}) &&
          run_quietly({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt",
                       "ec_paramgen_curve:P-256", "-nodes", "-keyout", key_file(), "-out",
                       dir_ / "server.csr", "-subj", "/CN=127.0.0.1"}) &&
          run_quietly({"openssl", "x509", "-req", "-in", dir_ / "server.csr", "-CA", ca_file(),
                       "-CAkey", dir_ / "ca.key", "-set_serial", "2", "-days", "2", "-extfile", ext,
                       "-out", cert_file()}) &&
          run_quietly({"openssl",
                       "req",
                       "-x509",
                       "-newkey",
                       "ec",
                       "-pkeyopt",
                       "ec_paramgen_curve:P-256",
                       "-nodes",
                       "-keyout",
                       dir_ / "other-ca.key",
                       "-out",
                       other_ca_file(),
                       "-days",
                       "2",
                       "-subj",
                       "/CN=brenk other test CA",
                       "-addext",
                       "basicConstraints=critical,CA:TRUE",
                       "-addext",
                       "keyUsage=critical,keyCertSign,cRLSign"});
  }

  ScratchDir dir_;
  bool ok_ = false;
};

// One request as the service received it.
struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // raw bytes

  // The value of the first header of that name (case-insensitive).
  std::optional<std::string> header(std::string name) const {
    auto lower = [](std::string s) {
      for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    };
    name = lower(name);
    for (const auto& [k, v] : headers) {
      if (lower(k) == name) return v;
    }
    return std::nullopt;
  }
};

// The scripted service, running as a child process until this object goes.
class AccountService {
 public:
  enum class Scheme { kHttps, kHttp };

  // Starts the service with `script` (see account_service.py). On failure the
  // object is not ok() and error() says why.
  explicit AccountService(Scheme scheme, const nlohmann::json& script = nlohmann::json::object(),
                          double lifetime_secs = 120) {
    start(scheme, script, lifetime_secs);
  }
  ~AccountService() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    if (out_fd_ >= 0) ::close(out_fd_);
  }
  AccountService(const AccountService&) = delete;
  AccountService& operator=(const AccountService&) = delete;

  bool ok() const { return port_ > 0; }
  const std::string& error() const { return error_; }

  // What BRENK_API_URL should hold to reach this service.
  std::string base_url() const {
    return std::string(scheme_ == Scheme::kHttps ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(port_);
  }
  // The authority that signed the service's certificate (for SSL_CERT_FILE).
  std::string ca_file() const { return TestCertificates::get().ca_file(); }
  // A directory of this service's own, for files that "hold_until" waits for.
  std::string file(const std::string& name) const { return dir_ / name; }

  void set_script(const nlohmann::json& script) {
    account_service_detail::write_file(dir_ / "script.json", script.dump());
  }

  std::vector<RecordedRequest> requests() const {
    std::vector<RecordedRequest> out;
    std::istringstream lines(account_service_detail::read_file(dir_ / "requests.jsonl"));
    std::string line;
    while (std::getline(lines, line)) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_discarded() || !j.is_object()) continue;  // a line still being written
      RecordedRequest r;
      r.method = j.value("method", "");
      r.path = j.value("path", "");
      for (const auto& h : j.value("headers", nlohmann::json::array())) {
        if (h.is_array() && h.size() == 2) r.headers.emplace_back(h[0], h[1]);
      }
      r.body = account_service_detail::hex_decode(j.value("body_hex", ""));
      out.push_back(std::move(r));
    }
    return out;
  }

  // Waits (bounded) until at least `n` requests have been recorded.
  bool wait_for_requests(size_t n,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (requests().size() < n) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  void start(Scheme scheme, const nlohmann::json& script, double lifetime_secs) {
    scheme_ = scheme;
    if (!dir_.ok()) {
      error_ = "cannot make a scratch directory";
      return;
    }
    set_script(script);
    const std::string py =
        std::string(source_dir()) + "/tests/support/account_service/account_service.py";
    // Debian's interpreter when it is there: it starts faster than wrappers
    // such as pyenv's that may come first on PATH.
    const std::string python =
        ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    std::vector<std::string> args = {python,       py,
                                     "--script",   dir_ / "script.json",
                                     "--log",      dir_ / "requests.jsonl",
                                     "--lifetime", std::to_string(lifetime_secs)};
    if (scheme == Scheme::kHttps) {
      const auto& certs = TestCertificates::get();
      if (!certs.ok()) {
        error_ = "could not make test certificates with the openssl command";
        return;
      }
      args.insert(args.end(), {"--cert", certs.cert_file(), "--key", certs.key_file()});
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      error_ = "pipe failed";
      return;
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    const int rc = posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    out_fd_ = fds[0];
    if (rc != 0) {
      pid_ = -1;
      error_ = std::string("cannot start python3: ") + std::strerror(rc);
      return;
    }
    // The service prints its port once it listens.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        error_ = "the account service did not report its port";
        return;
      }
      pollfd p{out_fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[64];
      const ssize_t n = ::read(out_fd_, buf, sizeof buf);
      if (n <= 0) {
        error_ = "the account service ended before it reported its port";
        return;
      }
      line.append(buf, static_cast<size_t>(n));
    }
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) error_ = "the account service reported no port: " + line;
  }

  ScratchDir dir_;
  Scheme scheme_ = Scheme::kHttps;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int port_ = 0;
  std::string error_;
};

// A reply object whose entitlement is nested `depth` levels deep, followed by
// `other_members` (for example ",\"token\":\"t\"").
inline std::string nested_entitlement_reply(size_t depth, const std::string& other_members = "") {
  return "{\"entitlement\":" + std::string(depth, '[') + std::string(depth, ']') + other_members +
         "}";
}

// Replies whose entitlement brenkd.json could not hold, and a part of the
// failure text the node gives for each: nested 129, 20000 and 200000 levels
// deep (a 400 KB reply), and larger than the file may be.
struct UnstorableReply {
  std::string name;
  std::string body;
  std::string refusal;
};
inline std::vector<UnstorableReply> unstorable_replies(const std::string& other_members = "") {
  std::vector<UnstorableReply> out;
  for (size_t depth : {129, 20000, 200000}) {
    out.push_back({"depth " + std::to_string(depth), nested_entitlement_reply(depth, other_members),
                   "the account service's reply nests deeper than 129 levels"});
  }
  out.push_back({"larger than brenkd.json may be",
                 "{\"entitlement\":\"" + std::string(state::kMaxConfigBytes, 'x') + "\"" +
                     other_members + "}",
                 "brenkd.json: not saved: the file would be larger than 1048576 bytes"});
  return out;
}

}  // namespace brenk::testing
