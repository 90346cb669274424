#pragma once
// Raw bodies: the few frames that carry bulk terminal or file bytes. All
// multi-byte integers are big-endian. Builders allocate the body once at its
// exact size and copy the payload once.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "util/uuid.h"
#include "wire/frame.h"

namespace brenk::wire {

// MAX_CHUNK: the most file bytes one PushFile or FileChunk carries.
inline constexpr size_t kMaxChunk = 262144;

// Input (4), Output (132), Replay (131): the session's 16 UUID bytes, then
// terminal bytes.
struct InputView {
  Uuid uuid;
  std::span<const uint8_t> data;  // points into the decoded body
};

// nullopt when the body is shorter than 16 bytes.
std::optional<InputView> decode_input(std::span<const uint8_t> body);

// PushFile (31): id u32, offset u64, path length L u32, path (UTF-8), data.
struct PushFileView {
  uint32_t id = 0;
  uint64_t offset = 0;
  std::string_view path;          // points into the decoded body
  std::span<const uint8_t> data;  // points into the decoded body; may exceed kMaxChunk
};

// nullopt ("bad PushFile") when the body is shorter than 16 bytes or than
// 16 + L, or the path is not valid UTF-8. The MAX_CHUNK check is the
// handler's, since it answers with the request id.
std::optional<PushFileView> decode_push_file(std::span<const uint8_t> body);

// FileChunk (153): id u32, eof flag u8 (1 or 0), file bytes.
struct FileChunkView {
  uint32_t id = 0;
  bool eof = false;
  std::span<const uint8_t> data;  // points into the decoded body
};

// nullopt when the body is shorter than 5 bytes.
std::optional<FileChunkView> decode_file_chunk(std::span<const uint8_t> body);

// An Output or Replay frame (the tag says which).
FramePtr make_output_frame(Tag tag, const Uuid& uuid, std::span<const uint8_t> data);

// Client side: an Input frame.
FramePtr make_input_frame(const Uuid& uuid, std::span<const uint8_t> data);

// Client side: a PushFile frame.
FramePtr make_push_file_frame(uint32_t id, uint64_t offset, std::string_view path,
                              std::span<const uint8_t> data);

// A FileChunk frame from bytes already in memory.
FramePtr make_file_chunk(uint32_t id, bool eof, std::span<const uint8_t> data);

// A FileChunk read straight into its frame, so file bytes are copied once:
//
//   Frame f = start_file_chunk(id, want);
//   ssize_t n = read(fd, file_chunk_space(f).data(), want);
//   finish_file_chunk(f, n, eof);
//   sink.send(std::make_shared<const Frame>(std::move(f)));
//
// start_file_chunk sizes the body to 5 + capacity; finish_file_chunk shrinks
// it to 5 + used (used <= capacity) and sets the eof flag.
Frame start_file_chunk(uint32_t id, size_t capacity);
std::span<uint8_t> file_chunk_space(Frame& f);
void finish_file_chunk(Frame& f, size_t used, bool eof);

}  // namespace brenk::wire
