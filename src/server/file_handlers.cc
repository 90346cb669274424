// File requests: decode the body, call src/files, answer with exactly one
// frame (the reply or an Error). The files module does the work and words the
// failure; these handlers only choose the error code and the id to answer with.
#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/path_ops.h"
#include "files/path_text.h"
#include "files/transfer.h"
#include "server/handler.h"
#include "util/base64.h"
#include "wire/messages.h"
#include "wire/send.h"

namespace brenk::server {
namespace {

static_assert(files::kMaxChunk == wire::kMaxChunk);

// Error ids are 32-bit; a larger request id (WriteFile's is 64-bit) cannot
// be repeated there and is answered with 0.
uint32_t error_id(uint64_t id) { return id <= UINT32_MAX ? static_cast<uint32_t>(id) : 0; }

// How a request is answered when one of its paths cannot be used: the error
// code and message prefix of its own first step.
struct PathRefusal {
  const char* code;
  const char* prefix;
};

// Every path a request hands to the file system.
using OnePath = std::array<std::string_view, 1>;
using TwoPaths = std::array<std::string_view, 2>;
OnePath paths_of(const wire::ListDir& m) { return {m.path}; }
OnePath paths_of(const wire::StatPath& m) { return {m.path}; }
OnePath paths_of(const wire::MkdirPath& m) { return {m.path}; }
OnePath paths_of(const wire::RemovePath& m) { return {m.path}; }
TwoPaths paths_of(const wire::CopyPath& m) { return {m.src, m.dst}; }
TwoPaths paths_of(const wire::MovePath& m) { return {m.src, m.dst}; }
OnePath paths_of(const wire::PullFile& m) { return {m.path}; }
OnePath paths_of(const wire::WriteFile& m) { return {m.path}; }
OnePath paths_of(const wire::PreviewFile& m) { return {m.path}; }
std::array<std::string_view, 0> paths_of(const wire::WriteTempFile&) { return {}; }

// True after answering with an Error when one of `paths` cannot be handed
// to the system as it stands (a NUL would silently cut it short). This is
// the one gate between request text and the file system, before any call.
template <class Paths>
bool refused(const Paths& paths, uint64_t id, PathRefusal refusal, const wire::Sink& sink) {
  for (std::string_view p : paths) {
    if (auto why = files::unusable_path(p)) {
      wire::send_error(sink, error_id(id), refusal.code, fmt::format("{}: {}", refusal.prefix, *why));
      return true;
    }
  }
  return false;
}

// The request, or nullopt after answering "bad {name}" with id 0, or the
// refusal of a path it carries.
template <class M>
std::optional<M> decode_request(const wire::Frame& frame, const wire::Sink& sink,
                                PathRefusal refusal) {
  auto msg = wire::decode_json<M>(frame.body);
  if (!msg) {
    wire::send_error(sink, 0, "protocol", "bad " + std::string(M::kName));
    return std::nullopt;
  }
  if (refused(paths_of(*msg), msg->id, refusal, sink)) return std::nullopt;
  return std::move(*msg);
}

wire::Entry to_wire(files::Entry e) {
  wire::Entry out;
  out.name = std::move(e.name);
  out.path = std::move(e.path);
  out.isDir = e.is_dir;
  out.size = e.size;
  return out;
}

// Sends the plain reply {"id":…} of type R, or the Error for a failed status.
template <class R>
void answer_status(const wire::Sink& sink, uint32_t id, const Status& st, const char* code) {
  if (!st) {
    wire::send_error(sink, id, code, st.error());
    return;
  }
  R reply;
  reply.id = id;
  wire::send_json(sink, reply);
}

}  // namespace

Flow handle_list_dir(const wire::Frame& frame, const wire::Sink& sink, DaemonState&) {
  auto req = decode_request<wire::ListDir>(frame, sink, {"io", "cannot list directory"});
  if (!req) return Flow::Continue;
  auto entries = files::list_dir(req->path);
  if (!entries) {
    wire::send_error(sink, req->id, "io", entries.error());
    return Flow::Continue;
  }
  wire::DirListing reply;
  reply.id = req->id;
  reply.parent = files::parent_path(req->path);
  reply.path = std::move(req->path);
  reply.entries.reserve(entries->size());
  for (files::Entry& e : *entries) reply.entries.push_back(to_wire(std::move(e)));
  // A listing too big for one frame would otherwise vanish without a word;
  // the client gets a reason and the connection goes on.
  auto encoded = wire::encode_json(reply);
  if (!encoded) {
    wire::send_error(sink, reply.id, "io", "cannot list directory: listing exceeds MAX_FRAME");
    return Flow::Continue;
  }
  sink.send(std::make_shared<const wire::Frame>(std::move(*encoded)));
  return Flow::Continue;
}

Flow handle_stat_path(const wire::Frame& frame, const wire::Sink& sink, DaemonState&) {
  auto req = decode_request<wire::StatPath>(frame, sink, {"fs", "cannot stat path"});
  if (!req) return Flow::Continue;
  auto entry = files::stat_path(req->path);
  if (!entry) {
    wire::send_error(sink, req->id, "fs", entry.error());
    return Flow::Continue;
  }
  wire::PathStat reply;
  reply.id = req->id;
  reply.entry = to_wire(std::move(*entry));
  wire::send_json(sink, reply);
  return Flow::Continue;
}

Flow handle_mkdir_path(const wire::Frame& frame, const wire::Sink& sink, DaemonState&) {
  auto req = decode_request<wire::MkdirPath>(frame, sink, {"fs", "cannot create dir"});
  if (!req) return Flow::Continue;
  answer_status<wire::DirCreated>(sink, req->id, files::mkdir_path(req->path), "fs");
  return Flow::Continue;
}

Flow handle_remove_path(const wire::Frame& frame, const wire::Sink& sink, DaemonState&) {
  auto req = decode_request<wire::RemovePath>(frame, sink, {"fs", "cannot stat path"});
  if (!req) return Flow::Continue;
  answer_status<wire::PathRemoved>(sink, req->id, files::remove_path(req->path), "fs");
  return Flow::Continue;
}

Flow handle_copy_path(const wire::Frame& frame, const wire::Sink& sink, DaemonState&) {
  auto req = decode_request<wire::CopyPath>(frame, sink, {"fs", "cannot copy"});
  if (!req) return Flow::Continue;
  answer_status<wire::PathCopied>(sink, req->id, files::copy_path(req->src, req->dst), "fs");
  return Flow::Continue;
}

Flow handle_move_path(const wire::Frame& frame, const wire::Sink& sink, DaemonState&) {
  auto req = decode_request<wire::MovePath>(frame, sink, {"fs", "cannot rename"});
  if (!req) return Flow::Continue;
  answer_status<wire::PathMoved>(sink, req->id, files::move_path(req->src, req->dst), "fs");
  return Flow::Continue;
}

Flow handle_current_dir(const wire::Frame& frame, const wire::Sink& sink, DaemonState&) {
  // The one request that is answered normally even when its body is bad.
  auto req = wire::decode_json<wire::CurrentDir>(frame.body);
  wire::CurrentDirPath reply;
  reply.id = req ? req->id : 0;
  reply.path = files::current_dir();
  wire::send_json(sink, reply);
  return Flow::Continue;
}

Flow handle_pull_file(const wire::Frame& frame, const wire::Sink& sink, DaemonState&) {
  auto req = decode_request<wire::PullFile>(frame, sink, {"fs", "cannot open file"});
  if (!req) return Flow::Continue;
  // The file bytes are read straight into the reply frame's body.
  wire::Frame chunk = wire::start_file_chunk(req->id, files::chunk_len(req->len));
  auto pulled = files::pull_file(req->path, req->offset, wire::file_chunk_space(chunk));
  if (!pulled) {
    wire::send_error(sink, req->id, "fs", pulled.error());
    return Flow::Continue;
  }
  wire::finish_file_chunk(chunk, pulled->n, pulled->eof);
  sink.send(std::make_shared<const wire::Frame>(std::move(chunk)));
  return Flow::Continue;
}

Flow handle_push_file(const wire::Frame& frame, const wire::Sink& sink, DaemonState&) {
  auto push = wire::decode_push_file(frame.body);
  if (!push) {
    wire::send_error(sink, 0, "protocol", "bad PushFile");
    return Flow::Continue;
  }
  if (push->data.size() > files::kMaxChunk) {
    wire::send_error(sink, push->id, "protocol", "chunk exceeds MAX_CHUNK");
    return Flow::Continue;
  }
  if (refused(OnePath{push->path}, push->id, {"fs", "cannot open file"}, sink)) {
    return Flow::Continue;
  }
  // The data is written from the request frame's body as it stands.
  answer_status<wire::PushAck>(
      sink, push->id, files::push_file(std::string(push->path), push->offset, push->data), "fs");
  return Flow::Continue;
}

Flow handle_write_file(const wire::Frame& frame, const wire::Sink& sink, DaemonState&) {
  auto req = decode_request<wire::WriteFile>(frame, sink, {"io", "cannot write file"});
  if (!req) return Flow::Continue;
  if (auto st = files::write_file(req->path, req->contents); !st) {
    wire::send_error(sink, error_id(req->id), "io", st.error());
    return Flow::Continue;
  }
  wire::FileWritten reply;
  reply.id = req->id;
  wire::send_json(sink, reply);
  return Flow::Continue;
}

Flow handle_preview_file(const wire::Frame& frame, const wire::Sink& sink, DaemonState&) {
  auto req = decode_request<wire::PreviewFile>(frame, sink, {"io", "cannot stat file"});
  if (!req) return Flow::Continue;
  auto preview = files::preview_file(req->path, req->maxBytes);
  if (!preview) {
    wire::send_error(sink, req->id, "io", preview.error());
    return Flow::Continue;
  }
  wire::FilePreview reply;
  reply.id = req->id;
  reply.content = std::move(preview->content);
  reply.size = preview->size;
  reply.tooLarge = preview->too_large;
  reply.binary = preview->binary;
  wire::send_json(sink, reply);
  return Flow::Continue;
}

Flow handle_write_temp_file(const wire::Frame& frame, const wire::Sink& sink, DaemonState&) {
  auto req = decode_request<wire::WriteTempFile>(frame, sink, {"io", "temp write failed"});
  if (!req) return Flow::Continue;
  auto data = util::base64_decode(req->dataB64);
  if (!data) {
    wire::send_error(sink, req->id, "decode", "base64 decode failed: " + data.error());
    return Flow::Continue;
  }
  auto path = files::write_temp_file(*data, req->ext);
  if (!path) {
    wire::send_error(sink, req->id, "io", path.error());
    return Flow::Continue;
  }
  wire::TempFileWritten reply;
  reply.id = req->id;
  reply.path = std::move(*path);
  wire::send_json(sink, reply);
  return Flow::Continue;
}

}  // namespace brenk::server
