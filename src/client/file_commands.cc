// brenk pull, push, ls-dir, stat and cat.
#include <fmt/format.h>

#include <filesystem>

#include "client/commands.h"
#include "client/format.h"
#include "client/local_file.h"
#include "client/remote_path.h"
#include "client/shell_words.h"
#include "client/terminal.h"
#include "client/transfer.h"

namespace brenk::client {
namespace {

namespace fs = std::filesystem;

// The daemon's home directory, against which relative paths are taken.
Result<std::string> remote_home(Connection& conn) {
  // No subject is passed, since no path was asked about; a refusal keeps the "error from daemon"
  // form.
  auto cur = conn.call<wire::CurrentDirPath>(wire::CurrentDir{});
  if (!cur) return fail(std::move(cur.error()));
  return std::move(cur->path);
}

// Connects and resolves `path` (or the home directory) on the daemon's side.
struct RemoteContext {
  // Kept beside the home directory so that the command's own request goes over the same
  // connection.
  Connection conn;
  std::string home;
};

// Errors are handed back unprinted, because only the calling command knows the name to report them
// under.
Result<RemoteContext> remote_context(const Endpoint& ep) {
  auto conn = Connection::open(ep);
  if (!conn) return fail(std::move(conn.error()));
  auto home = remote_home(*conn);
  if (!home) return fail(std::move(home.error()));
  return RemoteContext{std::move(*conn), std::move(*home)};
}

bool ends_with_slash(std::string_view p) { return !p.empty() && p.back() == '/'; }

// The command that continues a transfer which failed part way, as the person
// would type it; `from` and `to` are the two paths as resolved.
std::string resume_command(const Invocation& inv, const std::string& from, const std::string& to) {
  // --socket is repeated only when it was given, so that the continued transfer reaches the same
  // daemon. A relative local path stays relative, so the line has to be run from the same
  // directory.
  std::string out = "brenk";
  if (inv.socket) out += " --socket " + shell_quote(*inv.socket);
  // The order of the paths follows the command: cmd_pull passes the remote path first, cmd_push
  // the local one. --force is not needed for a pull, as --resume also skips the check for an
  // existing file.
  out += fmt::format(" {} --resume {} {}", command_name(inv.command), shell_quote(from),
                     shell_quote(to));
  return out;
}

// A transfer's error; when some bytes had arrived (they stay in the part
// file), followed by the command that continues from them.
std::string failed_transfer(const Invocation& inv, Progress& progress, const std::string& error,
                            const std::string& from, const std::string& to) {
  progress.abandon();
  // With nothing transferred there is nothing to continue from, so the plain error is enough.
  if (progress.reached() == 0) return error;
  return fmt::format("{}\n{} bytes are kept in the part file; continue with: {}", error,
                     progress.reached(), resume_command(inv, from, to));
}

}  // namespace

int cmd_pull(const Invocation& inv, const Endpoint& ep) {
  auto ctx = remote_context(ep);
  if (!ctx) return report(CommandId::Pull, ctx.error());
  // Reads the first operand without a check, so the command line must have been parsed with at
  // least one.
  const std::string remote = resolve_remote(inv.operands[0], ctx->home);
  const std::string name = base_name(remote);

  fs::path local;
  if (inv.operands.size() > 1) {
    local = inv.operands[1];
    // A directory as LOCAL receives the file under its remote name: pulling notes.txt to an
    // existing docs writes docs/notes.txt. A trailing slash asks for the same even if no such
    // directory is found.
    if (client::is_directory(local) || ends_with_slash(inv.operands[1])) {
      if (name.empty()) return report(CommandId::Pull, fmt::format("{} names no file", remote));
      local /= name;
    }
  } else {
    if (name.empty()) {
      return report(CommandId::Pull,
                    fmt::format("{} names no file; say where to put it (LOCAL)", remote));
    }
    // A bare name is a relative path, so the file lands in the current directory.
    local = name;
  }
  // Replacing a file the person has is never the default: a pull of a
  // common name ("config", "notes.txt") would otherwise destroy it silently.
  if (!inv.has("force") && !inv.has("resume")) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a symlink whose target is missing still counts
    // as an existing file and needs --force.
    const auto st = fs::symlink_status(local, ec);
    if (!ec && fs::exists(st)) {
      return report(CommandId::Pull,
                    fmt::format("{} already exists; give --force to replace it", local.string()));
    }
  }
  // Declared outside the call because failed_transfer reads from it how many bytes arrived before
  // the error.
  Progress progress(local.filename().string(), is_terminal(StdStream::Err));
  auto r = pull_file(ctx->conn, remote, local, inv.has("resume"), progress);
  if (!r) {
    return report(CommandId::Pull,
                  failed_transfer(inv, progress, r.error(), remote, local.string()));
  }
  return 0;
}

int cmd_push(const Invocation& inv, const Endpoint& ep) {
  const fs::path local = inv.operands[0];
  const std::string name = base_name(local.string());
  auto ctx = remote_context(ep);
  if (!ctx) return report(CommandId::Push, ctx.error());

  std::string remote;
  if (inv.operands.size() > 1) {
    remote = resolve_remote(inv.operands[1], ctx->home);
    wire::StatPath stat;
    stat.path = remote;
    // The daemon is asked whether the destination is a directory. A failure is not reported here,
    // since the destination of a push need not exist yet; the path is then taken as the file to
    // write.
    auto st = ctx->conn.call<wire::PathStat>(stat, remote);
    if ((st && st->entry.isDir) || ends_with_slash(inv.operands[1])) {
      if (name.empty())
        return report(CommandId::Push, fmt::format("{} names no file", local.string()));
      remote = join_path(remote, name);
    }
  } else {
    if (name.empty()) {
      return report(CommandId::Push,
                    fmt::format("{} names no file; say where to put it (REMOTE)", local.string()));
    }
    // Without REMOTE the file goes into the daemon's home directory under its local name.
    remote = join_path(ctx->home, name);
  }
  Progress progress(name, is_terminal(StdStream::Err));
  auto r = push_file(ctx->conn, local, remote, inv.has("resume"), progress);
  if (!r) {
    return report(CommandId::Push,
                  failed_transfer(inv, progress, r.error(), local.string(), remote));
  }
  return 0;
}

int cmd_ls_dir(const Invocation& inv, const Endpoint& ep) {
  auto ctx = remote_context(ep);
  if (!ctx) return report(CommandId::LsDir, ctx.error());
  wire::ListDir req;
  // Without an operand the home directory is listed.
  req.path = resolve_remote(inv.operands.empty() ? "~" : inv.operands[0], ctx->home);
  auto listing = ctx->conn.call<wire::DirListing>(req, req.path);
  if (!listing) return report(CommandId::LsDir, listing.error());
  if (inv.has("json")) {
    // The decoded reply is encoded again to get JSON bytes for pretty_json, which then prints just
    // the entries and leaves out the rest of the message, such as its id.
    auto frame = wire::encode_json(*listing);
    if (!frame) return report(CommandId::LsDir, frame.error());
    return print_result(CommandId::LsDir, pretty_json(frame->body, "entries"));
  }
  return print_result(CommandId::LsDir, dir_listing_text(listing->entries));
}

int cmd_stat(const Invocation& inv, const Endpoint& ep) {
  auto ctx = remote_context(ep);
  if (!ctx) return report(CommandId::Stat, ctx.error());
  wire::StatPath req;
  req.path = resolve_remote(inv.operands[0], ctx->home);
  // The resolved path is passed as the subject, so a failure starts with the full path that was
  // looked up, not the operand as typed.
  auto st = ctx->conn.call<wire::PathStat>(req, req.path);
  if (!st) return report(CommandId::Stat, st.error());
  if (inv.has("json")) {
    auto frame = wire::encode_json(*st);
    if (!frame) return report(CommandId::Stat, frame.error());
    // As in cmd_ls_dir, one member of the reply is printed, here the single entry.
    return print_result(CommandId::Stat, pretty_json(frame->body, "entry"));
  }
  return print_result(CommandId::Stat, stat_text(st->entry));
}

int cmd_cat(const Invocation& inv, const Endpoint& ep) {
  auto ctx = remote_context(ep);
  if (!ctx) return report(CommandId::Cat, ctx.error());
  wire::PreviewFile req;
  req.path = resolve_remote(inv.operands[0], ctx->home);
  req.maxBytes = 0;  // the daemon's largest preview (2 MiB)
  auto preview = ctx->conn.call<wire::FilePreview>(req, req.path);
  if (!preview) return report(CommandId::Cat, preview.error());
  // Both refusals come before anything is written, so standard output stays empty and a redirected
  // cat does not pass off part of a file as the whole. A file flagged as both too large and binary
  // gets the message with its size.
  if (preview->tooLarge) {
    return report(CommandId::Cat,
                  fmt::format("{} is too large to show ({}); copy it with `brenk pull`", req.path,
                              human_bytes(preview->size)));
  }
  if (preview->binary) {
    return report(CommandId::Cat,
                  fmt::format("{} is a binary file; copy it with `brenk pull`", req.path));
  }
  // The content is written directly instead of through print_result; a failed write is still
  // reported and returns 1.
  if (auto w = write_stdout(preview->content); !w) return report(CommandId::Cat, w.error());
  return 0;
}

}  // namespace brenk::client
