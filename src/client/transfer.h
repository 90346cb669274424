#pragma once
// File transfers over the daemon's socket: PullFile and PushFile chunks of
// MAX_CHUNK bytes, many requests in flight at once (the daemon answers one
// connection's requests in order, so a full pipeline keeps it busy without
// waiting for each round trip), written to a ".brenk-part" name and renamed
// when complete, so that an interrupted transfer can be resumed.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "client/connection.h"
#include "util/result.h"

namespace brenk::client {

// Requests in flight: 16 chunks of 256 KiB.
inline constexpr size_t kTransferWindow = 16;

// A progress bar on standard error, redrawn at most ten times a second, or
// nothing at all when it is turned off (standard error is no terminal).
class Progress {
 public:
  Progress(std::string name, bool enabled);
  // The transfer starts: `total` bytes (when known), `already` of them
  // present from an earlier attempt.
  void start(std::optional<uint64_t> total, uint64_t already);
  void update(uint64_t done);
  // The last drawing, then a line break.
  void finish(uint64_t done);
  // The transfer failed: ends the bar's line, so the error starts on its own.
  void abandon();
  // Bytes the transfer had reached, counting those from an earlier attempt.
  uint64_t reached() const { return reached_; }

 private:
  void draw(uint64_t done);

  std::string name_;
  bool enabled_;
  std::optional<uint64_t> total_;
  uint64_t base_ = 0;
  std::chrono::steady_clock::time_point started_{};
  std::chrono::steady_clock::time_point last_draw_{};
  bool drawn_ = false;
  uint64_t reached_ = 0;
};

struct TransferResult {
  uint64_t size = 0;          // bytes of the complete file
  uint64_t resumed_from = 0;  // bytes that were already there
};

// Copies the daemon's file `remote` (an absolute path) to `local`, through
// `local`.brenk-part. With `resume`, continues from the length of an
// existing part file. On failure the part file stays for a later --resume.
Result<TransferResult> pull_file(Connection& conn, const std::string& remote,
                                 const std::filesystem::path& local, bool resume,
                                 Progress& progress);

// Copies the local file `local` to the daemon's `remote` (an absolute path),
// through `remote`.brenk-part.
Result<TransferResult> push_file(Connection& conn, const std::filesystem::path& local,
                                 const std::string& remote, bool resume, Progress& progress);

}  // namespace brenk::client
