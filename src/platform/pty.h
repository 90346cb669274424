#pragma once
// Pseudo-terminals and the programs started on them. A session owns one
// PseudoTerminal (resize, source of the reader and writer) and one
// ChildProcess (the program, whose controlling terminal it is). The reader and
// the writer are independent handles, so output can be read on one thread
// while another thread types.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

namespace brenk::platform {

// What to run on a pseudo-terminal.
struct Command {
  // Run as named when it holds a "/"; otherwise looked up in the PATH of the
  // program's environment, as execvp does (no extensions are appended).
  std::string program;
  // The words after the program, each arriving as one argument.
  std::vector<std::string> args;
  // Laid over the daemon's own environment ("NAME", "value").
  std::vector<std::pair<std::string, std::string>> env;
  // Working directory of the program; the daemon's own when absent.
  std::optional<std::string> cwd;
  // The soft limit of open descriptors the program starts with; the daemon's
  // own when absent. The daemon raises its own limit for its many terminals,
  // while programs that use select() break above the usual 1024.
  std::optional<uint64_t> descriptor_limit;
};

// A blocking reader of everything the program writes to its terminal.
class PtyReader {
 public:
  virtual ~PtyReader() = default;
  // Blocks until output is available and reads up to buf.size() bytes.
  // Returns 0 once the terminal's output has ended (every holder of the
  // terminal's other side has closed it). Not thread-safe: one reader thread.
  virtual Result<size_t> read(std::span<uint8_t> buf) = 0;
  // Blocks until output is available or has ended (the next read returns at
  // once), so that a caller can wait without holding a read buffer. Where the
  // system cannot wait without reading, returns at once and the read waits.
  virtual void wait_ready() {}
  // True when output is already waiting, so the next read returns at once.
  // May say false when unsure; never blocks.
  virtual bool more_ready() { return false; }
};

// The terminal's input: what is written here is what the program reads as
// typed keys.
class PtyWriter {
 public:
  virtual ~PtyWriter() = default;
  // Writes every byte, retrying partial and interrupted writes. May block
  // while the program does not read its input. Callers serialise writes.
  virtual Status write_all(std::span<const uint8_t> bytes) = 0;
  virtual Status flush() = 0;
};

// How a reaped program ended.
struct ExitStatus {
  // The status for a normal exit, 128 + the signal number for a program that
  // was ended by a signal.
  int code = 0;
};

// A program started on a pseudo-terminal. Not thread-safe: callers hold the
// session's child lock around every call.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;

  virtual std::optional<uint32_t> pid() const = 0;

  // Without blocking: the exit status when the program has ended, nullopt
  // while it runs. Once reaped, the status is cached and every later
  // try_wait/wait returns it.
  virtual Result<std::optional<ExitStatus>> try_wait() = 0;

  // Blocks until the program ends; the same caching as try_wait. Never used
  // on a path that must end: a program the daemon may not signal (set-uid)
  // can run for ever.
  virtual Result<ExitStatus> wait() = 0;

  // Hangs the program up, as closing its terminal window does (SIGHUP, then
  // SIGCONT so that a stopped program sees it): a shell saves its history and
  // ends. Fails with the system's text when the program may not be signalled
  // ("Operation not permitted (os error 1)"). A reaped program is left alone.
  virtual Status hang_up() = 0;

  // Forced termination. A program that was already reaped is left alone (its
  // process id may belong to someone else by now).
  virtual Status kill() = 0;
};

class PseudoTerminal {
 public:
  virtual ~PseudoTerminal() = default;

  // Starts `cmd` as the session leader of a new session whose controlling
  // terminal is this one, with TERM and the other variables of cmd.env laid
  // over the daemon's environment. A program that cannot be run fails with
  // the system's text ("No such file or directory (os error 2)").
  virtual Result<std::unique_ptr<ChildProcess>> start(const Command& cmd) = 0;

  // A reader of the output; may be called more than once.
  virtual Result<std::unique_ptr<PtyReader>> clone_reader() = 0;

  // The writer into the input; the second call fails.
  virtual Result<std::unique_ptr<PtyWriter>> take_writer() = 0;

  // The terminal takes the new size; its foreground programs are told.
  virtual Status resize(uint16_t cols, uint16_t rows) = 0;

  // Hangs up (SIGHUP, then SIGCONT) or force-kills the terminal's foreground
  // process group: the job a person at this terminal is running. Nothing is
  // sent when the terminal has none (its session leader has ended).
  virtual Status hang_up_foreground() = 0;
  virtual Status kill_foreground() = 0;
};

// A new pseudo-terminal of cols x rows character cells. Releasing it (and
// every reader and writer taken from it) hangs up the terminal's programs.
Result<std::unique_ptr<PseudoTerminal>> open_pty(uint16_t cols, uint16_t rows);

// The hidden step of the daemon's own executable that some systems need
// between a pseudo-terminal and the program (Wine does not give a program
// started on a pseudo-console the console as its standard handles): when
// this process was started in that role, binds its standard handles to its
// console, runs the program and answers its exit code. Nothing when this
// process was not started in that role: its command line is then read as
// any other (the hidden word is an unknown argument there). Never anything
// on Linux.
std::optional<int> run_console_shim_if_asked();

}  // namespace brenk::platform
