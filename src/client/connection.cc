/*
 * Turns an Endpoint into a Connection that has already exchanged Hello with the daemon, then moves
 * frames over it. find_endpoint chooses the socket path; open, reopen and resume each connect a
 * link and pass it to handshake, which builds the Connection and fills hello_ before returning it.
 * The three differ in what follows a failed connect: open may start a daemon, reopen gives up, and
 * resume also tells whether anything was listening.
 */
#include "client/connection.h"

#include <cstdlib>

#include "platform/endpoint.h"
#include "platform/process.h"
#include "state/state_dir.h"

namespace brenk::client {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(10);

}  // namespace

Result<Endpoint> find_endpoint(const std::optional<std::string>& socket_option, bool may_start) {
  Endpoint ep;
  ep.may_start = may_start;
  if (socket_option) {
    // An empty --socket is an error, while an empty BRENK_SOCKET counts as unset and falls through
    // to the state directory.
    if (socket_option->empty()) return fail("--socket needs a path");
    ep.socket = *socket_option;
    ep.explicit_socket = true;
    return ep;
  }
  const char* env = std::getenv("BRENK_SOCKET");
  if (env != nullptr && *env != '\0') {
    // A started daemon inherits the variable, so it binds the same path.
    ep.socket = env;
    return ep;
  }
  auto dir = state::state_dir();
  if (!dir) return fail(std::move(dir.error()));
  ep.socket = platform::socket_path(*dir);
  return ep;
}

std::string daemon_error_text(const wire::Error& e) {
  return fmt::format("error from daemon ({}): {}", e.code, e.msg);
}

std::string daemon_error_text(const wire::Error& e, std::string_view subject) {
  if (subject.empty()) return daemon_error_text(e);
  return fmt::format("{}: {}", subject, e.msg);
}

Result<Connection> Connection::open(const Endpoint& endpoint) {
  auto link = connect_link(endpoint.socket);
  if (link) return handshake(std::move(*link));
  // Starting a daemon is only tried when nothing listens on the socket; another connect failure is
  // returned even if may_start is set.
  if (!link.error().nobody_listening || !endpoint.may_start) {
    return fail("cannot reach the daemon at {}: {}", endpoint.socket.string(), link.error().text);
  }
  auto brenkd = find_brenkd();
  if (!brenkd) return fail(std::move(brenkd.error()));
  auto started = start_daemon(*brenkd, endpoint.socket, endpoint.explicit_socket, kStartTimeout);
  if (!started) return fail(std::move(started.error()));
  return handshake(std::move(*started));
}

Result<Connection> Connection::reopen(const Endpoint& endpoint) {
  auto link = connect_link(endpoint.socket);
  if (!link) {
    return fail("cannot reach the daemon at {}: {}", endpoint.socket.string(), link.error().text);
  }
  return handshake(std::move(*link));
}

Expected<Connection, Connection::ReopenFailure> Connection::resume(const Endpoint& endpoint) {
  auto link = connect_link(endpoint.socket);
  if (!link) {
    // daemon_gone is taken from nobody_listening, so other connect failures leave it false and the
    // caller can tell the two apart.
    return tl::unexpected(ReopenFailure{link.error().nobody_listening,
                                        fmt::format("cannot reach the daemon at {}: {}",
                                                    endpoint.socket.string(), link.error().text)});
  }
  auto c = handshake(std::move(*link));
  // Something accepted the connection, so a failed handshake does not count as the daemon being
  // gone.
  if (!c) return tl::unexpected(ReopenFailure{false, std::move(c.error())});
  return std::move(*c);
}

Result<Connection> Connection::handshake(std::unique_ptr<Link> link) {
  Connection c;
  c.link_ = std::move(link);
  // The reader refers to the Link itself, which lives on the heap, so moving the Connection leaves
  // that reference valid. link_ has to be set first.
  c.reader_ = std::make_unique<wire::BufferedReader>(*c.link_, kReadBuffer);
  wire::Hello hello;
  // Hello takes id 1, so the first request after it gets 2.
  hello.id = c.next_id();
  hello.op = "hello";
  hello.proto = 1;
  hello.appPid = platform::current_pid();
  if (auto st = c.send(hello); !st) return fail("handshake: {}", st.error());
  auto f = c.read();
  if (!f) return fail("handshake: {}", f.error());
  // An Error frame whose body cannot be decoded falls through to the tag check below and is
  // reported by its tag number.
  if (f->tag == static_cast<uint8_t>(wire::Tag::Error)) {
    auto e = wire::decode_json<wire::Error>(f->body);
    if (e) return fail("handshake: {}", daemon_error_text(*e));
  }
  if (f->tag != static_cast<uint8_t>(wire::Tag::HelloOk)) {
    return fail("handshake: the daemon answered with tag {}", f->tag);
  }
  auto ok = wire::decode_json<wire::HelloOk>(f->body);
  if (!ok) return fail("handshake: unreadable HelloOk: {}", ok.error());
  c.hello_ = std::move(*ok);
  return c;
}

Status Connection::send(const wire::Frame& frame) {
  if (auto st = wire::write_frame(*link_, frame); !st) {
    return fail("sending to the daemon: {}", st.error());
  }
  return ok();
}

Result<wire::Frame> Connection::read() {
  auto f = wire::read_frame(*reader_);
  if (!f) {
    // The end of the stream is recognised by this exact text from wire::read_frame; if the wording
    // there changes, callers get the general read error instead.
    if (f.error() == "early eof") return fail("the daemon closed the connection");
    return fail("reading from the daemon: {}", f.error());
  }
  return f;
}

}  // namespace brenk::client
