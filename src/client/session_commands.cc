// brenk new, attach, ls, kill, shutdown and info.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "client/attach_loop.h"
#include "client/commands.h"
#include "client/format.h"
#include "client/session_pick.h"
#include "client/shell_words.h"
#include "client/terminal.h"

namespace brenk::client {
namespace {

using namespace std::chrono_literals;

constexpr auto kKillWait = 5s;  // for killed sessions to leave the list

Result<DetachKey> detach_key_for(const Invocation& inv) {
  if (auto v = inv.value("detach-key")) return parse_detach_key(*v);
  const char* env = std::getenv("BRENK_DETACH_KEY");
  if (env != nullptr && *env != '\0') return parse_detach_key(env);
  return DetachKey{};
}

Result<std::vector<wire::SessionInfo>> list_sessions(Connection& conn) {
  auto list = conn.call_op<wire::SessionList>(wire::Tag::ListSessions, "listSessions");
  if (!list) return fail(std::move(list.error()));
  sort_sessions(list->sessions);
  return std::move(list->sessions);
}

// The session's working directory as an absolute path, checked here (brenk
// and the daemon share the machine): the daemon would start a program whose
// directory is missing in the home directory instead, and it resolves a
// relative directory against its own, which is not the person's.
Result<std::string> session_cwd(const std::optional<std::string>& option) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path here = fs::current_path(ec);
  if (ec && (!option || fs::path(*option).is_relative())) {
    if (ec == std::errc::no_such_file_or_directory) {
      return fail(
          "the current directory no longer exists (it was deleted); change to another one or "
          "give --cwd DIR");
    }
    return fail("cannot tell the current directory: {}", ec.message());
  }
  fs::path cwd = option ? here / *option : here;
  if (option) {
    if (option->empty()) return fail("--cwd needs a directory");
    const auto st = fs::status(cwd, ec);
    if (ec) return fail("--cwd {}: {}", *option, ec.message());
    if (!fs::exists(st)) return fail("--cwd {}: No such file or directory", *option);
    if (!fs::is_directory(st)) return fail("--cwd {}: not a directory", *option);
  }
  std::string text = cwd.lexically_normal().string();
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The session this brenk runs in, from the variable the daemon gives every
// program it starts; nullopt outside a session.
std::optional<std::string> enclosing_session() {
  const char* env = std::getenv("BRENK_SESSION");
  if (env == nullptr || *env == '\0') return std::nullopt;
  return std::string(env);
}

// Attaching inside a session shows one session within another, and the
// outer brenk sees the shared detach key first. That may be meant (a session
// on another daemon), so it is a warning, not a refusal.
void warn_if_nested(CommandId command, const std::optional<std::string>& outer) {
  if (!outer) return;
  // A warning only: the command goes on whether or not it could be shown.
  (void)write_stderr(fmt::format(
      "brenk {}: warning: this terminal is already in brenk session {}; this nests a session "
      "in it, and the detach key reaches the outer brenk first (give this one --detach-key)\n",
      command_name(command), printable(outer->substr(0, 8))));
}

int64_t now_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int cmd_new(const Invocation& inv, const Endpoint& ep) {
  auto key = detach_key_for(inv);
  if (!key) return report(CommandId::New, key.error());

  // Without a terminal there is nobody to type into a shell: only a command
  // (or a session started detached) makes sense.
  if (!inv.has("detached") && inv.operands.empty() && !is_terminal(StdStream::In)) {
    return report(CommandId::New,
                  "standard input is not a terminal, so nobody could type into the shell; "
                  "give a command (`brenk new -- COMMAND`) or start it with --detached");
  }
  auto cwd_text = session_cwd(inv.value("cwd"));
  if (!cwd_text) return report(CommandId::New, cwd_text.error());

  auto conn = Connection::open(ep);
  if (!conn) return report(CommandId::New, conn.error());

  const Uuid uuid = new_session_uuid();
  const TermSize size = terminal_size().value_or(TermSize{});
  wire::Spawn spawn;
  spawn.op = "spawn";
  spawn.uuid = uuid.to_string();
  spawn.kind = "shell";
  spawn.cwd = *cwd_text;
  spawn.cols = size.cols;
  spawn.rows = size.rows;
  spawn.shell = inv.value("shell");
  if (!inv.operands.empty()) {
    CommandSpawn command = command_spawn(inv.operands, spawn.shell);
    spawn.shell = std::move(command.shell);
    spawn.execCmd = std::move(command.exec_cmd);
  }

  if (inv.has("detached")) {
    auto spawned = conn->call<wire::Spawned>(spawn);
    if (!spawned) return report(CommandId::New, spawned.error());
    return print_result(CommandId::New, uuid.to_string() + "\n");
  }
  warn_if_nested(CommandId::New, enclosing_session());
  AttachPlan plan;
  plan.command = "new";
  plan.endpoint = ep;
  plan.uuid = uuid;
  plan.mode = AttachMode::Writer;
  plan.key = *key;
  plan.spawn = std::move(spawn);
  return run_attached(std::move(*conn), plan);
}

int cmd_attach(const Invocation& inv, const Endpoint& ep) {
  auto key = detach_key_for(inv);
  if (!key) return report(CommandId::Attach, key.error());
  if (!is_terminal(StdStream::In)) {
    return report(CommandId::Attach,
                  "standard input is not a terminal; attach from a terminal (to run a command "
                  "without one: `brenk new -- COMMAND`)");
  }
  auto conn = Connection::open(ep);
  if (!conn) return report(CommandId::Attach, conn.error());
  auto sessions = list_sessions(*conn);
  if (!sessions) return report(CommandId::Attach, sessions.error());
  std::optional<std::string_view> id;
  if (!inv.operands.empty()) id = inv.operands.front();
  auto picked = pick_session(*sessions, id);
  if (!picked) return report(CommandId::Attach, picked.error());
  auto uuid = Uuid::parse(picked->uuid);
  if (!uuid) return report(CommandId::Attach, "the daemon listed a session without a valid id");
  const auto outer = enclosing_session();
  if (auto inside = outer ? Uuid::parse(*outer) : std::nullopt; inside && *inside == *uuid) {
    // Its output would be shown in itself, and shown again, without end.
    return report(CommandId::Attach,
                  fmt::format("this terminal is session {} itself; attach to it from another "
                              "terminal",
                              picked->uuid.substr(0, 8)));
  }
  warn_if_nested(CommandId::Attach, outer);

  AttachPlan plan;
  plan.command = "attach";
  plan.endpoint = ep;
  plan.uuid = *uuid;
  plan.mode = inv.has("read-only") ? AttachMode::ReadOnly : AttachMode::Writer;
  plan.key = *key;
  return run_attached(std::move(*conn), plan);
}

int cmd_ls(const Invocation& inv, const Endpoint& ep) {
  auto conn = Connection::open(ep);
  if (!conn) return report(CommandId::Ls, conn.error());
  auto sessions = list_sessions(*conn);
  if (!sessions) return report(CommandId::Ls, sessions.error());
  if (inv.has("json")) {
    wire::SessionList list;
    list.sessions = *sessions;
    auto frame = wire::encode_json(list);
    if (!frame) return report(CommandId::Ls, frame.error());
    return print_result(CommandId::Ls, pretty_json(frame->body, "sessions"));
  }
  if (sessions->empty()) {
    // A note for a person, not the command's result: stdout stays empty.
    (void)write_stderr("no sessions\n");
    return 0;
  }
  return print_result(CommandId::Ls, session_table(*sessions, short_ids(*sessions), now_millis()));
}

int cmd_kill(const Invocation& inv, const Endpoint& ep) {
  auto conn = Connection::open(ep);
  if (!conn) return report(CommandId::Kill, conn.error());
  if (inv.has("all")) {
    auto done = conn->call_op<wire::Ok>(wire::Tag::KillAll, "killAll");
    if (!done) return report(CommandId::Kill, done.error());
    return 0;
  }

  auto sessions = list_sessions(*conn);
  if (!sessions) return report(CommandId::Kill, sessions.error());
  // Every id must name a session before any is killed.
  std::vector<std::string> targets;
  for (const auto& id : inv.operands) {
    auto picked = pick_session(*sessions, id);
    if (!picked) return report(CommandId::Kill, picked.error());
    targets.push_back(picked->uuid);
  }
  for (const auto& uuid : targets) {
    wire::Kill kill;
    kill.op = "kill";
    kill.uuid = uuid;
    if (auto ok = conn->call<wire::Ok>(kill); !ok) return report(CommandId::Kill, ok.error());
  }
  // The daemon ends a killed program within about a second; wait for the
  // sessions to leave the list, so that `brenk ls` right after agrees.
  const auto give_up = std::chrono::steady_clock::now() + kKillWait;
  for (;;) {
    auto now = list_sessions(*conn);
    if (!now) return report(CommandId::Kill, now.error());
    std::vector<std::string> left;
    for (const auto& uuid : targets) {
      for (const auto& s : *now) {
        if (s.uuid == uuid) left.push_back(uuid.substr(0, 8));
      }
    }
    if (left.empty()) return 0;
    if (std::chrono::steady_clock::now() >= give_up) {
      return report(CommandId::Kill, fmt::format("still running after {} s: {}", kKillWait.count(),
                                                 fmt::join(left, ", ")));
    }
    std::this_thread::sleep_for(100ms);
  }
}

int cmd_shutdown(const Invocation&, const Endpoint& ep) {
  auto probe = connect_link(ep.socket);
  if (!probe && probe.error().nobody_listening) {
    // A note for a person; the outcome (nothing to stop) is a success either way.
    (void)write_stderr("brenk shutdown: no daemon is running\n");
    return 0;
  }
  probe = tl::unexpected(ConnectFailure{});
  auto conn = Connection::reopen(ep);
  if (!conn) return report(CommandId::Shutdown, conn.error());
  auto ok = conn->call_op<wire::Ok>(wire::Tag::Shutdown, "shutdown");
  if (!ok) return report(CommandId::Shutdown, ok.error());
  // The daemon kills every session, then ends about 150 ms later. Waiting
  // for its socket to refuse connections lets a following command start a
  // new daemon at once.
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < give_up) {
    auto again = connect_link(ep.socket);
    if (!again) return 0;
    again = tl::unexpected(ConnectFailure{});
    std::this_thread::sleep_for(50ms);
  }
  return report(CommandId::Shutdown, "the daemon still answers 5 s after Shutdown");
}

int cmd_info(const Invocation& inv, const Endpoint& ep) {
  auto conn = Connection::open(ep);
  if (!conn) return report(CommandId::Info, conn.error());
  if (inv.has("json")) {
    auto frame = wire::encode_json(conn->hello());
    if (!frame) return report(CommandId::Info, frame.error());
    return print_result(CommandId::Info, pretty_json(frame->body));
  }
  return print_result(CommandId::Info, info_text(conn->hello()));
}

}  // namespace brenk::client
