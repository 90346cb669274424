#pragma once
// The end-to-end fixture on Windows: a real brenkd.exe (brenkd_path()) with a
// fresh USERPROFILE under a temporary directory, and a frame client that
// speaks the daemon's framing over its named pipe with its own small codec
// and never waits without a deadline.
//
// The pipe and the single-instance mutex are named after the user, not the
// profile: two of these daemons never serve at once on one account, so the
// programs that use this fixture must not run beside each other.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/wine.h"
#include "support/temp_dir.h"
#include "wire/frame.h"

namespace brenk::testing::win32 {

using EnvList = std::vector<std::pair<std::string, std::string>>;

// True under Wine (some Windows behaviour is not reproduced there).
using platform::win32::under_wine;

// The daemon's pipe for this user: \\.\pipe\brenk-{user SID text}.
std::wstring user_pipe_name();

// `out` without its control sequences (CSI, OSC and two-byte escapes) and
// line ends: what a person would read, as one line.
std::string visible_text(const std::string& out);

// What one run of brenkd.exe or brenk.exe did.
struct ExeRun {
  int status = -1;  // exit code; -1 if it never ran
  std::string out;
  std::string err;
};

// Runs brenkd.exe with `args` and the test's environment changed by `env`,
// standard input from NUL, output captured. A run longer than `timeout` is
// ended (its own process handle) and fails the test.
ExeRun run_brenkd(const std::vector<std::string>& args, const EnvList& env,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60));

// brenk.exe: the build's, or the one beside this test program.
std::wstring brenk_exe();

// Runs `exe` like run_brenkd, with standard input from the file `input`
// (NUL when empty).
ExeRun run_exe(const std::wstring& exe, const std::vector<std::string>& args, const EnvList& env,
               std::chrono::milliseconds timeout, const std::filesystem::path& input);

// Runs brenk.exe like run_brenkd.
ExeRun run_brenk(const std::vector<std::string>& args, const EnvList& env,
                 std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A frame client on the daemon's pipe.
class PipeClient {
 public:
  // Opens the pipe, waiting up to `timeout` while every instance is busy;
  // nullopt when it cannot.
  static std::optional<PipeClient> try_connect(
      const std::wstring& pipe, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  PipeClient(PipeClient&& other) noexcept;
  PipeClient& operator=(PipeClient&& other) noexcept;
  PipeClient(const PipeClient&) = delete;
  PipeClient& operator=(const PipeClient&) = delete;
  ~PipeClient();

  bool send_frame(uint8_t tag, std::span<const uint8_t> body);
  bool send_json(uint8_t tag, const nlohmann::json& body);
  // The next frame; nullopt when none came in time or the daemon closed.
  std::optional<wire::Frame> recv(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The next frame's JSON body; fails the test when the tag differs.
  nlohmann::json recv_json(uint8_t expect_tag,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Hello {id 1, proto 1} and the HelloOk body (fails the test otherwise).
  nlohmann::json hello();
  bool closed() const { return closed_; }
  void close();

 private:
  friend class PipeDaemon;  // hands out a client that failed to connect
  explicit PipeClient(HANDLE pipe);
  bool write_bytes(const uint8_t* data, size_t len);
  bool fill(std::chrono::steady_clock::time_point deadline);

  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  HANDLE event_ = nullptr;
  bool closed_ = false;
  std::vector<uint8_t> buf_;
};

// A real brenkd.exe serving in a fresh profile (USERPROFILE=<tmp>/home,
// TEMP=TMP=<tmp>/tmp, BRENK_HEARTBEAT=0), started with `args`; waits until
// its pipe has an instance waiting (without connecting, so the first client
// is sink 1). The destructor sends Shutdown, then ends the process by its own
// handle if it is still running, prints the daemon's standard error when the
// test failed, and removes the directory.
class PipeDaemon {
 public:
  struct Options {
    std::vector<std::string> args{"--no-relay"};
    EnvList env;
    bool wait_for_pipe = true;
  };
  PipeDaemon();
  explicit PipeDaemon(Options opts);
  ~PipeDaemon();
  PipeDaemon(const PipeDaemon&) = delete;
  PipeDaemon& operator=(const PipeDaemon&) = delete;

  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path state_dir() const { return home_ / ".brenk"; }
  const EnvList& env() const { return env_; }
  DWORD pid() const { return pid_; }

  std::string stderr_text() const;
  // The exit code once the process ended, or nullopt if it runs after `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  // True once an instance of the pipe waits for a client; false when the
  // daemon ended or the time ran out first.
  bool wait_listening(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  PipeClient connect() const;

 private:
  TempDir tmp_;
  std::filesystem::path home_;
  EnvList env_;
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  std::optional<int> exit_code_;
};

}  // namespace brenk::testing::win32
