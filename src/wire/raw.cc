/*
 * Packs and unpacks the binary bodies. Decoders check the length first, then return views that
 * point into the caller's body, so that body must outlive them; only the UUID is copied. Builders
 * reserve the final size, write the header fields in wire order and append the payload. For file
 * reads, start_file_chunk, file_chunk_space and finish_file_chunk must run in that order on one
 * Frame.
 */
#include "wire/raw.h"

#include <cstring>
#include <iterator>

#include "util/utf8.h"

namespace brenk::wire {

namespace {

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t load_be64(const uint8_t* p) { return (uint64_t{load_be32(p)} << 32) | load_be32(p + 4); }

void put_be32(Bytes& out, uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  out.insert(out.end(), b, b + 4);
}

void put_be64(Bytes& out, uint64_t v) {
  put_be32(out, static_cast<uint32_t>(v >> 32));
  put_be32(out, static_cast<uint32_t>(v));
}

// Grows without zeroing (see NoZeroAllocator), then one memcpy: the payload
// of an Output or FileChunk frame is copied once, at memcpy speed.
template <class Range>
void append(Bytes& out, const Range& bytes) {
  const size_t at = out.size();
  const size_t n = std::size(bytes);
  // An empty span may have a null data pointer, which must not reach memcpy.
  if (n == 0) return;
  out.resize(at + n);
  std::memcpy(out.data() + at, std::data(bytes), n);
}

// One allocation at the exact final size; the payload is then copied once.
FramePtr uuid_frame(Tag tag, const Uuid& uuid, std::span<const uint8_t> data) {
  auto f = std::make_shared<Frame>();
  f->tag = static_cast<uint8_t>(tag);
  f->body.reserve(16 + data.size());
  append(f->body, uuid.bytes);
  append(f->body, data);
  return f;
}

}  // namespace

std::optional<InputView> decode_input(std::span<const uint8_t> body) {
  if (body.size() < 16) return std::nullopt;
  InputView v;
  std::memcpy(v.uuid.bytes.data(), body.data(), 16);
  v.data = body.subspan(16);
  return v;
}

std::optional<PushFileView> decode_push_file(std::span<const uint8_t> body) {
  if (body.size() < 16) return std::nullopt;
  PushFileView v;
  v.id = load_be32(body.data());
  v.offset = load_be64(body.data() + 4);
  const uint64_t path_len = load_be32(body.data() + 12);
  // Subtracting is sound after the 16-byte check, and avoids a sum that could wrap where size_t
  // has 32 bits. In a 30-byte body 14 bytes remain: a path length of 10 leaves 4 data bytes, and
  // 15 is rejected.
  if (body.size() - 16 < path_len) return std::nullopt;
  v.path = std::string_view(reinterpret_cast<const char*>(body.data() + 16),
                            static_cast<size_t>(path_len));
  if (!util::is_valid_utf8(v.path)) return std::nullopt;
  v.data = body.subspan(16 + static_cast<size_t>(path_len));
  return v;
}

std::optional<FileChunkView> decode_file_chunk(std::span<const uint8_t> body) {
  if (body.size() < 5) return std::nullopt;
  FileChunkView v;
  v.id = load_be32(body.data());
  // Any nonzero byte counts as the end flag, although the builders write only 1.
  v.eof = body[4] != 0;
  v.data = body.subspan(5);
  return v;
}

FramePtr make_output_frame(Tag tag, const Uuid& uuid, std::span<const uint8_t> data) {
  return uuid_frame(tag, uuid, data);
}

FramePtr make_input_frame(const Uuid& uuid, std::span<const uint8_t> data) {
  return uuid_frame(Tag::Input, uuid, data);
}

FramePtr make_push_file_frame(uint32_t id, uint64_t offset, std::string_view path,
                              std::span<const uint8_t> data) {
  auto f = std::make_shared<Frame>();
  f->tag = static_cast<uint8_t>(Tag::PushFile);
  f->body.reserve(16 + path.size() + data.size());
  put_be32(f->body, id);
  put_be64(f->body, offset);
  put_be32(f->body, static_cast<uint32_t>(path.size()));
  append(f->body, path);
  append(f->body, data);
  return f;
}

FramePtr make_file_chunk(uint32_t id, bool eof, std::span<const uint8_t> data) {
  auto f = std::make_shared<Frame>();
  f->tag = static_cast<uint8_t>(Tag::FileChunk);
  f->body.reserve(5 + data.size());
  put_be32(f->body, id);
  f->body.push_back(eof ? 1 : 0);
  append(f->body, data);
  return f;
}

Frame start_file_chunk(uint32_t id, size_t capacity) {
  Frame f;
  f.tag = static_cast<uint8_t>(Tag::FileChunk);
  f.body.reserve(5 + capacity);
  put_be32(f.body, id);
  // Holds the flag's place until finish_file_chunk sets it. The payload space added next has no
  // defined content before the caller fills it.
  f.body.push_back(0);
  f.body.resize(5 + capacity);
  return f;
}

std::span<uint8_t> file_chunk_space(Frame& f) {
  // The offset is capped at the body size because subspan past the end is undefined; a body under
  // 5 bytes gives an empty span.
  return std::span<uint8_t>(f.body).subspan(f.body.size() < 5 ? f.body.size() : 5);
}

void finish_file_chunk(Frame& f, size_t used, bool eof) {
  if (f.body.size() < 5) return;
  // Cuts off the unread tail: with capacity 100 and 40 bytes used, the body goes from 105 to 45
  // bytes.
  if (5 + used < f.body.size()) f.body.resize(5 + used);
  f.body[4] = eof ? 1 : 0;
}

}  // namespace brenk::wire
