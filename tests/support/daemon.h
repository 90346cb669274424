#pragma once
// The end-to-end fixture: a real brenkd (brenkd_path()) in a fresh temporary
// home, and a way to run the brenkd command line with captured output.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/client.h"
#include "support/paths.h"
#include "support/temp_dir.h"

namespace brenk::testing {

using EnvList = std::vector<std::pair<std::string, std::string>>;

// What one run of the brenkd command line did.
struct RunResult {
  int status = -1;  // exit status; 128 + signal when a signal ended it; -1 if it never ran
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs brenkd with `args`, the test's environment changed by `env` (set or
// replace) and `unset` (removed), and `stdin_text` on a pipe as standard input
// (so standard input is not a terminal). Output is captured. A run that takes
// longer than `timeout` is killed (SIGKILL to its own pid) and fails the test.
RunResult run_brenkd(const std::vector<std::string>& args, const EnvList& env = {},
                     const std::string& stdin_text = "", const std::vector<std::string>& unset = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A real brenkd in a fresh temporary home (HOME=USERPROFILE=<tmp>/home,
// TMPDIR=<tmp>/tmp, BRENK_HEARTBEAT=0, BRENK_SOCKET unset unless given),
// started with `args` (default {"--no-relay"}); waits until its socket listens
// against a deadline (without connecting, so the first client is sink 1). The
// destructor sends Shutdown, then SIGTERM, then SIGKILL to its own pid only,
// reaps it, prints the daemon's standard error when the current test failed,
// and removes the temporary directory.
class Daemon {
 public:
  struct Options {
    std::vector<std::string> args{"--no-relay"};
    EnvList env;                     // set after the defaults above, so they may override
    std::vector<std::string> unset;  // removed after that
    bool wait_for_socket = true;
  };

  Daemon();
  explicit Daemon(Options opts);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  const std::filesystem::path& root() const { return tmp_.path(); }  // the temporary directory
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path state_dir() const { return home_ / ".brenk"; }
  const std::filesystem::path& socket_path() const { return socket_; }
  pid_t pid() const { return pid_; }

  // What the daemon wrote to standard error so far.
  std::string stderr_text() const;
  std::string stdout_text() const;

  // The exit status once the daemon has ended (reaped here), or nullopt if it
  // still runs after `timeout`. 128 + signal for a daemon ended by a signal.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);

  // Ends the daemon at once, with no chance to clean up or say a word
  // (SIGKILL to its own pid), and returns the exit status wait_exit reports
  // for such an end. Fails the test when the daemon cannot be signalled.
  int kill_abruptly();

  // True once the socket accepts connections; false when the daemon ended or
  // the time ran out first.
  bool wait_listening(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // A new client connected to this daemon (fails the test if it cannot).
  Client connect() const { return Client::connect(socket_); }

  // The environment this daemon was started with (for running more commands
  // against the same home).
  const EnvList& env() const { return env_; }
  // Runs the brenkd command line against this daemon's home and environment.
  RunResult run(const std::vector<std::string>& args, const std::string& stdin_text = "") const;

 private:
  void stop();

  TempDir tmp_;
  std::filesystem::path home_;
  std::filesystem::path socket_;
  EnvList env_;                     // what differs from the test's environment
  std::vector<std::string> unset_;  // removed from the test's environment
  pid_t pid_ = -1;
  std::optional<int> exit_status_;
};

// True when a Unix socket bound at `path` is listening (read from
// /proc/net/unix, so no connection is made).
bool socket_listening(const std::filesystem::path& path);

}  // namespace brenk::testing
