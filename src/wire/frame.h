#pragma once
// Frames: a big-endian 32-bit length (tag + body), a tag byte, the body.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/stream.h"
#include "util/result.h"

namespace brenk::wire {

inline constexpr size_t kMaxFrame = 16777216;      // MAX_FRAME: tag + body
inline constexpr size_t kMaxBody = kMaxFrame - 1;  // 16777215

// clang-format off
enum class Tag : uint8_t {
  // requests, client to daemon
  Hello = 1, Spawn = 2, Attach = 3, Input = 4, Resize = 5, Detach = 6, Kill = 7,
  KillAll = 8, ListSessions = 9, Shutdown = 10, Reserved11 = 11, Reserved12 = 12, Pair = 13,
  TakeWrite = 17, ReleaseWrite = 18, WriteTempFile = 20, ListDir = 21, PreviewFile = 22,
  CurrentDir = 23, ListPeers = 24, WriteFile = 25, MovePath = 27, RemovePath = 28,
  StatPath = 29, PullFile = 30, PushFile = 31, MkdirPath = 32, CopyPath = 33,
  // replies and events, daemon to client
  HelloOk = 128, Spawned = 129, Attached = 130, Replay = 131, Output = 132, Exited = 133,
  Ok = 134, Error = 135, SessionList = 136, WriterChanged = 141, TempFileWritten = 143,
  DirListing = 144, FilePreview = 145, CurrentDirPath = 146, PeerStatus = 147,
  FileWritten = 148, PathMoved = 150, PathRemoved = 151, PathStat = 152, FileChunk = 153,
  PushAck = 154, DirCreated = 155, PathCopied = 156,
};
// clang-format on

// Exactly 1-14, 16-18, 20-25, 27-33, 128-141, 143-148, 150-156; the same set
// in both directions.
bool is_valid_tag(uint8_t tag);

// Frame bodies are sized first and then filled (a request from the socket, a
// 256 KiB file chunk from the disk), so a resize must not zero bytes that are
// overwritten at once; otherwise this is std::allocator.
template <class T>
struct NoZeroAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = NoZeroAllocator<U>;
  };
  NoZeroAllocator() = default;
  template <class U>
  NoZeroAllocator(const NoZeroAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using Bytes = std::vector<uint8_t, NoZeroAllocator<uint8_t>>;

}  // namespace brenk::wire

// Bytes is compiled once, in frame.cc at the library's optimisation, not in
// every file that uses it. A vector with an allocator of its own constructs,
// copies and destroys element by element; optimised, those loops become
// nothing or a memcpy, but unoptimised code (the tests) spent seconds of CPU
// per hundred mebibytes on them. Optimised callers still inline what they use.
extern template class std::vector<uint8_t, brenk::wire::NoZeroAllocator<uint8_t>>;

namespace brenk::wire {

inline bool operator==(const Bytes& a, const std::vector<uint8_t>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

struct Frame {
  uint8_t tag = 0;
  Bytes body;
};

// Frames are shared by reference count so that one encoded Output frame can
// be queued to every attached connection without a copy.
using FramePtr = std::shared_ptr<const Frame>;

// The big-endian 32-bit number at `p` (frame lengths, numbers in raw bodies).
inline uint32_t load_be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Fills exactly buf.size() bytes; "early eof" when the stream ends first.
Status read_exact(platform::Stream& s, std::span<uint8_t> buf);

// Blocks until one whole frame has arrived. Errors: "early eof",
// "zero-length frame", "frame exceeds MAX_FRAME", "unknown frame tag 0x%02x"
// (the body of an unknown tag is not read), or the system's read error.
Result<Frame> read_frame(platform::Stream& s);

// The 5 bytes that precede a body on the wire: L = body size + 1, big-endian,
// then the tag. Meaningful only for bodies of at most kMaxBody bytes.
std::array<uint8_t, 5> frame_header(const Frame& f);

// Writes header and body with one gathered write. A body over 16777215 bytes
// fails with "frame exceeds MAX_FRAME" and writes nothing.
Status write_frame(platform::Stream& s, const Frame& f);

}  // namespace brenk::wire
