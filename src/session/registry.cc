#include "session/registry.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "platform/pty.h"
#include "session/pump.h"
#include "session/session_dir.h"
#include "session/shell.h"
#include "session/terminal_session.h"
#include "util/log.h"

namespace brenk::session {
namespace {

int64_t now_unix_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<int64_t>(ms);
}

// Refuses the first text of a Spawn that would reach the system with a NUL
// in it (program, working directory, command): every system call would cut
// it at the NUL and run, or run in, something other than what was asked.
// Checked before anything else is done for the request.
Status check_spawn_texts(const SpawnRequest& req) {
  const std::pair<const char*, const std::optional<std::string>*> texts[] = {
      {"shell", &req.shell}, {"cwd", &req.cwd}, {"execCmd", &req.exec_cmd}};
  for (const auto& [name, text] : texts) {
    if (*text && (*text)->find('\0') != std::string::npos) {
      return fail(std::string(name) + ": text holds a NUL character (U+0000)");
    }
  }
  return ok();
}

}  // namespace

size_t SessionTable::size() const {
  std::lock_guard lock(mu_);
  return sessions_.size();
}

SessionTable::SessionPtr SessionTable::find(const Uuid& uuid) const {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(uuid);
  return it == sessions_.end() ? nullptr : it->second;
}

std::vector<SessionTable::SessionPtr> SessionTable::snapshot() const {
  std::lock_guard lock(mu_);
  std::vector<SessionPtr> out;
  out.reserve(sessions_.size());
  for (const auto& [id, s] : sessions_) out.push_back(s);
  return out;
}

std::vector<SessionTable::SessionPtr> SessionTable::take_all() {
  std::unordered_map<Uuid, SessionPtr, UuidHash> taken;
  {
    std::lock_guard lock(mu_);
    taken.swap(sessions_);
  }
  std::vector<SessionPtr> out;
  out.reserve(taken.size());
  for (auto& [id, s] : taken) out.push_back(std::move(s));
  return out;
}

void SessionTable::remove_if_same(const Uuid& uuid, const TerminalSession* session) {
  SessionPtr removed;  // released after the lock
  std::lock_guard lock(mu_);
  auto it = sessions_.find(uuid);
  if (it != sessions_.end() && it->second.get() == session) {
    removed = std::move(it->second);
    sessions_.erase(it);
  }
}

size_t SessionTable::count_alive() const {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (const auto& [id, s] : sessions_) n += s->alive() ? 1 : 0;
  return n;
}

std::vector<SessionRecord> SessionTable::list() const {
  std::lock_guard lock(mu_);
  std::vector<SessionRecord> out;
  out.reserve(sessions_.size());
  for (const auto& [id, s] : sessions_) {
    const SessionFacts& f = s->facts();
    out.push_back(SessionRecord{s->uuid_text(), f.shell_pid, f.kind, f.cwd, f.exec_cmd, s->alive(),
                                s->total_written(), f.spawned_at, f.brenk_id, f.wing_id});
  }
  return out;
}

void SessionTable::insert(SessionPtr session) {
  SessionPtr replaced;  // released after the lock
  std::lock_guard lock(mu_);
  auto& slot = sessions_[session->uuid()];
  replaced = std::move(slot);
  slot = std::move(session);
}

void SessionTable::set_program_descriptor_limit(std::optional<uint64_t> limit) {
  std::lock_guard lock(mu_);
  program_descriptor_limit_ = limit;
}

void SessionTable::detach_everywhere(uint64_t sink_id) {
  for (const auto& s : snapshot()) {
    s->detach_sink(sink_id);
    s->release_writer(sink_id);
  }
}

Result<SpawnOutcome> SessionTable::spawn(const SpawnRequest& req, const wire::Sink& requester) {
  if (auto st = check_spawn_texts(req); !st) return fail(st.error());
  std::unique_lock lock(mu_);

  if (auto it = sessions_.find(req.uuid); it != sessions_.end() && it->second->alive()) {
    SessionPtr live = it->second;
    lock.unlock();
    live->attach_sink(requester);
    live->claim_writer_if_free(requester.id());
    return SpawnOutcome{live->facts().shell_pid, true};
  }

  auto master = platform::open_pty(req.cols, req.rows);
  if (!master) return fail(master.error());

  std::string program = !req.shell ? resolve_shell() : req.shell->empty() ? "/bin/sh" : *req.shell;
  ShellArgs args = shell_args(takes_posix_flags(program), req.exec_cmd);

  platform::Command cmd;
  cmd.program = program;
  cmd.args = args.args;
  // BRENK_SESSION lets scripts and a nested brenk tell which session they run in.
  cmd.env = {{"TERM", "xterm-256color"}, {"BRENK_SESSION", req.uuid.to_string()}};
  cmd.cwd = session_working_dir(req.cwd);
  cmd.descriptor_limit = program_descriptor_limit_;

  auto child = (*master)->start(cmd);
  if (!child) return fail(child.error());
  std::optional<uint32_t> shell_pid = (*child)->pid();
  auto input = (*master)->take_writer();
  if (!input) return fail(input.error());  // child and terminal released here

  SessionFacts facts{req.uuid,    req.kind,  req.cwd,       req.exec_cmd,     req.brenk_id,
                     req.wing_id, shell_pid, now_unix_ms(), args.exec_in_args};
  uint64_t limit = req.ring_bytes ? *req.ring_bytes : default_ring_bytes(req.kind);
  auto session = std::make_shared<TerminalSession>(std::move(facts), limit, std::move(*master),
                                                   std::move(*input), std::move(*child));
  SessionPtr replaced = std::move(sessions_[req.uuid]);
  sessions_[req.uuid] = session;
  lock.unlock();
  replaced.reset();

  log::daemon().debug("session {} spawned: {} (pid {})", session->uuid_text(), program,
                      shell_pid ? static_cast<int64_t>(*shell_pid) : -1);

  // The requester is attached before the output pump starts. A program that
  // prints and ends at once would otherwise be finished and removed before
  // the requester was attached: it would never see that output nor Exited.
  session->attach_sink(requester);
  session->set_writer(requester.id());
  start_output_pump(shared_from_this(), session);

  const SessionFacts& f = session->facts();
  // The session runs without its description file (a full disk, say), but
  // the owner should be able to find out why it is missing.
  if (auto st = write_session_meta(SessionMeta{req.uuid_text, f.kind, f.cwd, f.exec_cmd,
                                               f.shell_pid, f.spawned_at, f.brenk_id, f.wing_id});
      !st) {
    log::daemon().warn("session {}: writing meta.json: {}", session->uuid_text(), st.error());
  }
  // A program that ended at once may have been finished (directory removed)
  // before the file was written. finish_session clears alive before it
  // removes the directory, so whichever comes last removes it.
  if (!session->alive()) remove_session_dir(session->uuid_text());

  if (req.exec_cmd && !args.exec_in_args) {
    session->write_input(
        {reinterpret_cast<const uint8_t*>(req.exec_cmd->data()), req.exec_cmd->size()});
  }
  return SpawnOutcome{shell_pid, false};
}

}  // namespace brenk::session
