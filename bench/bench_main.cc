// brenk_bench: measures brenkd against the raw platform (and tmux) on the same
// machine in the same run. Each figure is measured `runs` times; within a run
// the baseline and the daemon take turns, so load changes hit both alike.
//
// Everything happens in a temporary directory that is removed at the end; the
// daemon (and tmux) are started here and stopped by pid. Every wait has a
// deadline and every loop a count.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <condition_variable>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/endpoint.h"
#include "platform/posix/socket_io.h"
#include "support/paths.h"
#include "util/uuid.h"
#include "wire/frame.h"
#include "wire/raw.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

double secs_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Set once the daemon is started, so that a fatal error still stops it.
pid_t g_daemon_pid = -1;
std::filesystem::path g_cleanup_dir;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "brenk_bench: %s\n", what.c_str());
  if (g_daemon_pid > 0) {
    ::kill(g_daemon_pid, SIGKILL);
    ::waitpid(g_daemon_pid, nullptr, 0);
  }
  if (!g_cleanup_dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(g_cleanup_dir, ec);
  }
  std::exit(1);
}

// ---------------------------------------------------------------------------
// Settings

struct Settings {
  int runs = 5;
  uint64_t term_bytes = 256ull << 20;
  uint64_t file_bytes = 1ull << 30;
  int keystrokes = 1000;
  int spawns = 200;
  int handshakes = 1000;
  int client_keys = 400;          // typed through each whole client
  uint64_t fan_bytes = 32ull << 20;  // printed to 8 whole clients
  int idle_sessions = 300;
  int cli_spawns = 100;
  bool tmux = true;
  std::string brenkd = brenk::testing::brenkd_path();
  std::string brenk = brenk::testing::client_path();
  std::string only;  // comma list of figure keys, empty = all
};

Settings g;
fs::path g_root;

bool wanted(const std::string& key) {
  if (g.only.empty()) return true;
  return ("," + g.only + ",").find("," + key + ",") != std::string::npos;
}

// ---------------------------------------------------------------------------
// Figures

struct Series {
  std::vector<double> base, daemon, extra;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
  return v[i];
}
double vmin(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}
double vmax(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

std::vector<std::string> g_lines;

void report(const std::string& name, const std::string& unit, const std::vector<double>& d,
            const std::string& base_name, const std::vector<double>& b, const std::string& target,
            bool met) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%-34s median %9.3f %-5s (min %9.3f max %9.3f, n=%zu)",
                name.c_str(), median(d), unit.c_str(), vmin(d), vmax(d), d.size());
  std::string line = buf;
  if (!b.empty()) {
    std::snprintf(buf, sizeof buf, " | %s median %9.3f (min %9.3f max %9.3f) ratio %.3f",
                  base_name.c_str(), median(b), vmin(b), vmax(b),
                  median(b) > 0 ? median(d) / median(b) : 0.0);
    line += buf;
  }
  line += " | target " + target + (met ? " MET" : " MISSED");
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  g_lines.push_back(line);
}

// ---------------------------------------------------------------------------
// Files

// Printable text lines of 80 columns; returns the number of line feeds.
uint64_t make_text_file(const fs::path& p, uint64_t bytes) {
  std::string line;
  std::vector<char> block;
  const char* words = "the quick brown fox jumps over the lazy dog 0123456789 ";
  for (int i = 0; i < 79; ++i) line.push_back(words[i % 55]);
  line.push_back('\n');
  for (int i = 0; i < 13107; ++i) block.insert(block.end(), line.begin(), line.end());  // ~1 MiB
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) die("cannot create " + p.string());
  uint64_t left = bytes, nl = 0;
  while (left > 0) {
    size_t n = std::min<uint64_t>(left, block.size());
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) die("write test file");
    nl += std::count(block.begin(), block.begin() + n, '\n');
    left -= n;
  }
  ::close(fd);
  return nl;
}

void warm_cache(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> b(1 << 20);
  while (::read(fd, b.data(), b.size()) > 0) {
  }
  ::close(fd);
}

// ---------------------------------------------------------------------------
// Raw pseudo-terminal baseline

struct PtyChild {
  int master = -1;
  pid_t pid = -1;
};

// A pty whose child, the session leader with the pty as its controlling
// terminal and standard streams, runs `body` and then exits.
PtyChild pty_start(const std::function<void()>& body, int cols = 200, int rows = 50) {
  PtyChild c;
  int slave = -1;
  struct winsize ws {};
  ws.ws_col = cols;
  ws.ws_row = rows;
  if (::openpty(&c.master, &slave, nullptr, nullptr, &ws) < 0) die("openpty");
  ::fcntl(c.master, F_SETFD, FD_CLOEXEC);
  c.pid = ::fork();
  if (c.pid == 0) {
    ::close(c.master);
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    if (slave > 2) ::close(slave);
    body();
    ::_exit(0);
  }
  ::close(slave);
  return c;
}

// A pty whose child runs argv; returns once exec has happened (close-on-exec
// pipe), like the daemon's Spawned.
PtyChild pty_spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   int cols = 200, int rows = 50) {
  int pp[2];
  if (::pipe2(pp, O_CLOEXEC) < 0) die("pipe2");
  std::vector<char*> av, ev;
  for (auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  for (auto& e : env) ev.push_back(const_cast<char*>(e.c_str()));
  ev.push_back(nullptr);
  PtyChild c = pty_start(
      [&] {
        ::execve(av[0], av.data(), ev.data());
        int e = errno;
        (void)!::write(pp[1], &e, sizeof e);
        ::_exit(127);
      },
      cols, rows);
  ::close(pp[1]);
  int e = 0;
  if (::read(pp[0], &e, sizeof e) > 0) die("exec " + argv[0] + ": " + std::strerror(e));
  ::close(pp[0]);
  return c;
}

void pty_reap(PtyChild& c) {
  if (c.master >= 0) ::close(c.master);
  c.master = -1;
  if (c.pid > 0) {
    // The child ends when its output is drained; bounded wait, then kill.
    for (int i = 0; i < 2000; ++i) {
      if (::waitpid(c.pid, nullptr, WNOHANG) == c.pid) {
        c.pid = -1;
        return;
      }
      ::usleep(1000);
    }
    ::kill(c.pid, SIGKILL);
    ::waitpid(c.pid, nullptr, 0);
    c.pid = -1;
  }
}

// Reads the master until end of output (EIO / 0) or the deadline; bytes read.
uint64_t pty_drain(int fd, double max_secs) {
  std::vector<char> b(65536);
  uint64_t total = 0;
  auto t0 = Clock::now();
  for (;;) {
    struct pollfd p {
      fd, POLLIN, 0
    };
    int r = ::poll(&p, 1, 1000);
    if (secs_since(t0) > max_secs) break;
    if (r <= 0) continue;
    ssize_t n = ::read(fd, b.data(), b.size());
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    total += n;
  }
  return total;
}

std::vector<std::string> child_env() {
  return {"HOME=" + (g_root / "home").string(), "TMPDIR=" + (g_root / "tmp").string(),
          "PATH=/usr/local/bin:/usr/bin:/bin", "TERM=xterm-256color", "LANG=C.UTF-8"};
}

// ---------------------------------------------------------------------------
// The daemon and a small frame client

struct Daemon {
  pid_t pid = -1;
  fs::path sock;

  void start() {
    sock = g_root / "brenkd.sock";
    fs::path home = g_root / "home";
    auto env = child_env();
    env.push_back("USERPROFILE=" + home.string());
    env.push_back("BRENK_HEARTBEAT=0");
    env.push_back("BRENK_SOCKET=" + sock.string());
    std::vector<char*> ev;
    for (auto& e : env) ev.push_back(const_cast<char*>(e.c_str()));
    ev.push_back(nullptr);
    std::string log = (g_root / "brenkd.stderr").string();
    pid = ::fork();
    if (pid == 0) {
      int in = ::open("/dev/null", O_RDONLY);
      int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(in, 0);
      ::dup2(err, 1);
      ::dup2(err, 2);
      const char* av[] = {g.brenkd.c_str(), "--no-relay", nullptr};
      ::execve(av[0], const_cast<char**>(av), ev.data());
      ::_exit(127);
    }
    g_daemon_pid = pid;
    for (int i = 0; i < 1000; ++i) {
      int fd = try_connect();
      if (fd >= 0) {
        ::close(fd);
        return;
      }
      if (::waitpid(pid, nullptr, WNOHANG) == pid) die("brenkd exited at start; see " + log);
      ::usleep(5000);
    }
    die("brenkd did not listen");
  }
  int try_connect() const {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", sock.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  uint64_t rss_bytes() const {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string k;
    while (f >> k) {
      if (k == "VmRSS:") {
        uint64_t kb;
        f >> kb;
        return kb * 1024;
      }
    }
    return 0;
  }
  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        g_daemon_pid = -1;
        return;
      }
      ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
    g_daemon_pid = -1;
  }
};

Daemon g_daemon;

struct Conn {
  int fd = -1;
  std::vector<uint8_t> buf;
  size_t pos = 0, end = 0;

  explicit Conn(int f) : fd(f), buf(1 << 20) {}
  Conn(Conn&& o) noexcept : fd(o.fd), buf(std::move(o.buf)), pos(o.pos), end(o.end) { o.fd = -1; }
  ~Conn() {
    if (fd >= 0) ::close(fd);
  }

  // The body is `body` followed by `more`, sent with one gathered write.
  void send(uint8_t tag, const uint8_t* body, size_t n, const uint8_t* more = nullptr,
            size_t more_n = 0) {
    uint8_t h[5];
    uint32_t L = n + more_n + 1;
    h[0] = L >> 24, h[1] = L >> 16, h[2] = L >> 8, h[3] = L, h[4] = tag;
    const std::span<const uint8_t> parts[3] = {{h, 5}, {body, n}, {more, more_n}};
    if (auto r = brenk::platform::socket_write_all(fd, parts); !r) die("send: " + r.error());
  }
  void send_json(brenk::wire::Tag tag, const json& j) {
    std::string s = j.dump();
    send(static_cast<uint8_t>(tag), reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  bool fill(Clock::time_point deadline) {
    if (pos > 0 && pos == end) pos = end = 0;
    if (end == buf.size()) {
      std::memmove(buf.data(), buf.data() + pos, end - pos);
      end -= pos;
      pos = 0;
      if (end == buf.size()) buf.resize(buf.size() * 2);
    }
    for (;;) {
      int ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (ms < 0) return false;
      struct pollfd p {
        fd, POLLIN, 0
      };
      int r = ::poll(&p, 1, std::min(ms, 1000));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) continue;
      ssize_t n = ::read(fd, buf.data() + end, buf.size() - end);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      end += n;
      return true;
    }
  }
  // The next frame: tag and a view of the body valid until the next call.
  struct View {
    uint8_t tag;
    const uint8_t* body;
    size_t len;
    std::string text() const { return std::string(reinterpret_cast<const char*>(body), len); }
    json js() const { return json::parse(text(), nullptr, false); }
  };
  std::optional<View> recv(double max_secs = 30) {
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(max_secs));
    for (;;) {
      if (end - pos >= 5) {
        const uint8_t* h = buf.data() + pos;
        uint32_t L = (uint32_t(h[0]) << 24) | (uint32_t(h[1]) << 16) | (uint32_t(h[2]) << 8) | h[3];
        if (L == 0 || L > brenk::wire::kMaxFrame) die("bad frame from daemon");
        if (end - pos >= 4 + size_t(L)) {
          View v{h[4], h + 5, L - 1};
          pos += 4 + L;
          return v;
        }
        if (4 + size_t(L) > buf.size()) {
          std::memmove(buf.data(), buf.data() + pos, end - pos);
          end -= pos;
          pos = 0;
          buf.resize(4 + L);
        }
      }
      if (!fill(deadline)) return std::nullopt;
    }
  }
  View expect(brenk::wire::Tag tag, double max_secs = 30) {
    for (int i = 0; i < 100000; ++i) {
      auto v = recv(max_secs);
      if (!v) die("no " + std::to_string(int(tag)) + " reply from brenkd (timeout or closed)");
      if (v->tag == static_cast<uint8_t>(tag)) return *v;
      if (v->tag == static_cast<uint8_t>(brenk::wire::Tag::Error))
        die("brenkd error: " + v->text());
    }
    die("reply not found");
  }
  void hello() {
    send_json(brenk::wire::Tag::Hello,
              {{"id", 1}, {"op", "hello"}, {"proto", 1}, {"appPid", ::getpid()}});
    expect(brenk::wire::Tag::HelloOk);
  }
};

Conn connect_daemon() {
  int fd = g_daemon.try_connect();
  if (fd < 0) die("connect to brenkd");
  Conn c(fd);
  c.hello();
  return c;
}

using brenk::wire::Tag;

std::string new_uuid() { return brenk::Uuid::new_v7().to_string(); }

json spawn_req(uint32_t id, const std::string& uuid, const std::string& exec_cmd) {
  return {{"id", id},    {"op", "spawn"}, {"uuid", uuid},       {"kind", "shell"},
          {"cols", 200}, {"rows", 50},    {"shell", "/bin/sh"}, {"execCmd", exec_cmd}};
}

// Drains Output frames of one session until Exited, the deadline, or 10 s
// without a frame (the daemon detaches a client that falls 1024 frames behind,
// and such a client hears nothing more); bytes.
uint64_t drain_session(Conn& c, double max_secs, bool* exited) {
  uint64_t total = 0;
  auto t0 = Clock::now();
  *exited = false;
  for (;;) {
    double left = max_secs - secs_since(t0);
    if (left <= 0) return total;
    auto v = c.recv(std::min(left, 10.0));
    if (!v) return total;
    if (v->tag == uint8_t(Tag::Output) || v->tag == uint8_t(Tag::Replay)) {
      if (v->len >= 16) total += v->len - 16;
    } else if (v->tag == uint8_t(Tag::Exited)) {
      *exited = true;
      return total;
    }
  }
}

// ---------------------------------------------------------------------------
// Terminal output

double raw_cat_rate(const fs::path& file) {
  auto t0 = Clock::now();
  PtyChild c = pty_spawn({"/bin/sh", "-c", "cat " + file.string()}, child_env());
  uint64_t n = pty_drain(c.master, 300);
  double s = secs_since(t0);
  pty_reap(c);
  (void)n;
  return g.term_bytes / s / 1e6;
}

double daemon_cat_rate(const fs::path& file, uint64_t expect) {
  Conn c = connect_daemon();
  auto t0 = Clock::now();
  c.send_json(Tag::Spawn, spawn_req(2, new_uuid(), "cat " + file.string() + "\n"));
  bool ex = false;
  uint64_t n = drain_session(c, 300, &ex);
  double s = secs_since(t0);
  if (!ex || n < expect)
    std::fprintf(stderr, "  warning: daemon cat got %llu of %llu bytes (exited=%d)\n",
                 (unsigned long long)n, (unsigned long long)expect, ex);
  return g.term_bytes / s / 1e6;
}

double tmux_cat_rate(const fs::path& file) {
  fs::path sock = g_root / "tmux.sock";
  auto env = child_env();
  auto t0 = Clock::now();
  PtyChild c = pty_spawn({"/usr/bin/tmux", "-S", sock.string(), "-f", "/dev/null", "new-session",
                          "-x", "200", "-y", "50", "cat " + file.string()},
                         env);
  pty_drain(c.master, 300);
  double s = secs_since(t0);
  pty_reap(c);
  // The server exits with its last session; make sure by asking it to.
  PtyChild k = pty_spawn({"/usr/bin/tmux", "-S", sock.string(), "kill-server"}, env);
  pty_drain(k.master, 5);
  pty_reap(k);
  return g.term_bytes / s / 1e6;
}

// Fan-out: 8 clients attached before the output starts; returns the slowest
// client's rate.
double daemon_fanout_rate(const fs::path& file, uint64_t expect, int clients) {
  std::string uuid = new_uuid();
  std::vector<Conn> cs;
  cs.push_back(connect_daemon());
  cs[0].send_json(Tag::Spawn, spawn_req(2, uuid, "read x; cat " + file.string() + "\n"));
  cs[0].expect(Tag::Spawned);
  for (int i = 1; i < clients; ++i) {
    cs.push_back(connect_daemon());
    cs.back().send_json(Tag::Attach, {{"id", 3},
                                      {"op", "attach"},
                                      {"uuid", uuid},
                                      {"sinceOffset", 0},
                                      {"cols", 200},
                                      {"rows", 50}});
    cs.back().expect(Tag::Attached);
  }
  std::vector<double> secs(clients);
  std::vector<uint64_t> got(clients);
  std::atomic<bool> go{false};
  std::vector<std::thread> ts;
  Clock::time_point t0;
  for (int i = 0; i < clients; ++i) {
    ts.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      bool ex = false;
      got[i] = drain_session(cs[i], 300, &ex);
      secs[i] = secs_since(t0);
    });
  }
  auto u = brenk::Uuid::parse(uuid);
  t0 = Clock::now();
  auto in = brenk::wire::make_input_frame(
      *u, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("\n"), 1));
  cs[0].send(uint8_t(Tag::Input), in->body.data(), in->body.size());
  go = true;
  for (auto& t : ts) t.join();
  double worst = 1e300;
  for (int i = 0; i < clients; ++i) {
    if (got[i] < expect)
      std::fprintf(stderr,
                   "  warning: fan-out client %d got %llu of %llu bytes (detached after falling "
                   "1024 frames behind)\n",
                   i, (unsigned long long)got[i], (unsigned long long)expect);
    worst = std::min(worst, g.term_bytes / secs[i] / 1e6);
  }
  return worst;
}

// A per-client queue and writer thread, as in a daemon whose every connection
// has its own writer: the relay's reader puts shared pieces without blocking,
// the writer sends what is queued with one gathered write. Used for the
// "with writer threads" floors, which show the cost of that structure alone.
struct WriterQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::shared_ptr<const std::string>> q;
  bool closed = false;

  void put(std::shared_ptr<const std::string> piece) {
    {
      std::lock_guard l(mu);
      q.push_back(std::move(piece));
    }
    cv.notify_one();
  }
  void close() {
    {
      std::lock_guard l(mu);
      closed = true;
    }
    cv.notify_one();
  }
  // Writes everything put to fd until closed and drained.
  void run(int fd) {
    std::vector<std::shared_ptr<const std::string>> batch;
    for (;;) {
      {
        std::unique_lock l(mu);
        cv.wait(l, [&] { return !q.empty() || closed; });
        if (q.empty()) return;
        while (!q.empty() && batch.size() < 64) {
          batch.push_back(std::move(q.front()));
          q.pop_front();
        }
      }
      std::vector<std::span<const uint8_t>> parts;
      for (auto& p : batch)
        parts.emplace_back(reinterpret_cast<const uint8_t*>(p->data()), p->size());
      if (!brenk::platform::socket_write_all(fd, parts)) die("relay write");
      batch.clear();
    }
  }
};

// Runs `relay` in a process of its own, as the daemon is: switching between
// the clients and the relay then costs what switching to the daemon costs.
// The child must not stop the daemon or remove the bench's directory.
pid_t start_relay_process(const std::function<void()>& relay) {
  pid_t pid = ::fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    g_daemon_pid = -1;
    g_cleanup_dir.clear();
    relay();
    ::_exit(0);
  }
  return pid;
}

void wait_relay_process(pid_t pid) {
  for (int i = 0; i < 5000; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    ::usleep(1000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Floors for any daemon that relays one terminal to 8 sockets: a relay
// process reads the pty and writes every piece, unframed, to 8 socket pairs
// whose other ends 8 threads drain. No ring, no frames; with `writer_threads`
// each socket gets its own queue and writer thread, as in this daemon.
// Returns the slowest client's rate.
double relay_fanout_rate(const fs::path& file, int clients, bool writer_threads) {
  std::vector<int> near(clients), far(clients);
  for (int i = 0; i < clients; ++i) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) < 0) die("socketpair");
    near[i] = sv[0];
    far[i] = sv[1];
  }
  Clock::time_point t0 = Clock::now();
  pid_t relay = start_relay_process([&] {
    for (int fd : far) ::close(fd);
    std::vector<WriterQueue> queues(writer_threads ? clients : 0);
    std::vector<std::thread> writers;
    for (size_t i = 0; i < queues.size(); ++i)
      writers.emplace_back([&, i] { queues[i].run(near[i]); });
    PtyChild c = pty_spawn({"/bin/sh", "-c", "cat " + file.string()}, child_env());
    std::vector<char> b(4096);
    auto deadline = Clock::now() + std::chrono::seconds(300);
    while (Clock::now() < deadline) {
      ssize_t n = ::read(c.master, b.data(), b.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (writer_threads) {
        auto piece = std::make_shared<const std::string>(b.data(), size_t(n));
        for (auto& q : queues) q.put(piece);
        continue;
      }
      for (int i = 0; i < clients; ++i) {
        for (ssize_t done = 0; done < n;) {
          ssize_t w = ::write(near[i], b.data() + done, n - done);
          if (w < 0 && errno == EINTR) continue;
          if (w <= 0) die("relay write");
          done += w;
        }
      }
    }
    for (auto& q : queues) q.close();
    for (auto& t : writers) t.join();
    pty_reap(c);
  });
  for (int fd : near) ::close(fd);
  std::vector<double> secs(clients);
  std::vector<std::thread> ts;
  for (int i = 0; i < clients; ++i) {
    ts.emplace_back([&, i] {
      std::vector<char> b(1 << 20);
      for (;;) {
        ssize_t n = ::read(far[i], b.data(), b.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
      }
      secs[i] = secs_since(t0);
    });
  }
  for (auto& t : ts) t.join();
  for (int fd : far) ::close(fd);
  wait_relay_process(relay);
  double worst = 1e300;
  for (double s : secs) worst = std::min(worst, g.term_bytes / s / 1e6);
  return worst;
}

// ---------------------------------------------------------------------------
// Keystroke echo (milliseconds per key)

std::vector<double> raw_echo(int keys) {
  PtyChild c = pty_spawn({"/bin/cat"}, child_env());
  std::vector<double> v;
  char b[256];
  for (int i = 0; i < keys; ++i) {
    auto t0 = Clock::now();
    if (::write(c.master, "a", 1) != 1) die("pty write");
    struct pollfd p {
      c.master, POLLIN, 0
    };
    if (::poll(&p, 1, 5000) <= 0) die("no echo on raw pty");
    if (::read(c.master, b, sizeof b) <= 0) die("pty read");
    v.push_back(secs_since(t0) * 1e3);
  }
  ::kill(c.pid, SIGKILL);
  pty_reap(c);
  return v;
}

// Floors for any daemon between a client and a terminal, in three shapes:
// one thread that polls the socket and the pty and copies bytes both ways;
// the same with the pty's output going through a queue to a writer thread;
// and a reader thread (socket to pty), a pump thread (pty to queue) and a
// writer thread, each blocking on its own descriptor, as in this daemon.
// Bytes are unframed. The client writes a key to the socket and waits for its
// echo there.
enum class RelayShape { kOneThread, kWriterThread, kThreeThreads };

std::vector<double> relay_echo(int keys, RelayShape shape) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) < 0) die("socketpair");
  pid_t relay = start_relay_process([&] {
    ::close(sv[0]);
    PtyChild c = pty_spawn({"/bin/cat"}, child_env());
    WriterQueue queue;
    std::thread writer, pump;
    if (shape != RelayShape::kOneThread) writer = std::thread([&] { queue.run(sv[1]); });
    char b[4096];
    if (shape == RelayShape::kThreeThreads) {
      pump = std::thread([&] {
        char o[4096];
        for (;;) {
          ssize_t n = ::read(c.master, o, sizeof o);
          if (n <= 0) return;
          queue.put(std::make_shared<const std::string>(o, size_t(n)));
        }
      });
      for (;;) {
        ssize_t n = ::read(sv[1], b, sizeof b);
        if (n <= 0 || ::write(c.master, b, n) != n) break;
      }
    } else {
      struct pollfd p[2] = {{sv[1], POLLIN, 0}, {c.master, POLLIN, 0}};
      for (bool open = true; open && ::poll(p, 2, 10000) > 0;) {
        if (p[0].revents) {
          ssize_t n = ::read(sv[1], b, sizeof b);
          if (n <= 0 || ::write(c.master, b, n) != n) open = false;
        }
        if (open && p[1].revents) {
          ssize_t n = ::read(c.master, b, sizeof b);
          if (n <= 0)
            open = false;
          else if (shape == RelayShape::kWriterThread)
            queue.put(std::make_shared<const std::string>(b, size_t(n)));
          else if (::write(sv[1], b, n) != n)
            open = false;
        }
      }
    }
    // The client has gone: end cat, so the pump's read fails, then the writer.
    ::kill(c.pid, SIGKILL);
    if (pump.joinable()) pump.join();
    queue.close();
    if (writer.joinable()) writer.join();
    pty_reap(c);
  });
  ::close(sv[1]);
  std::vector<double> v;
  char b[256];
  for (int i = 0; i < keys; ++i) {
    auto t0 = Clock::now();
    if (::write(sv[0], "a", 1) != 1) die("relay write");
    struct pollfd p {
      sv[0], POLLIN, 0
    };
    if (::poll(&p, 1, 5000) <= 0) die("no echo through the relay");
    if (::read(sv[0], b, sizeof b) <= 0) die("relay read");
    v.push_back(secs_since(t0) * 1e3);
  }
  ::close(sv[0]);
  wait_relay_process(relay);
  return v;
}

std::vector<double> daemon_echo(int keys) {
  Conn c = connect_daemon();
  std::string uuid = new_uuid();
  c.send_json(Tag::Spawn, spawn_req(2, uuid, "exec cat\n"));
  c.expect(Tag::Spawned);
  // Let the shell settle and drop whatever it printed.
  ::usleep(200000);
  while (c.recv(0.05)) {
  }
  auto u = brenk::Uuid::parse(uuid);
  auto in = brenk::wire::make_input_frame(
      *u, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("a"), 1));
  std::vector<double> v;
  for (int i = 0; i < keys; ++i) {
    auto t0 = Clock::now();
    c.send(uint8_t(Tag::Input), in->body.data(), in->body.size());
    for (int k = 0; k < 100; ++k) {
      auto f = c.recv(5);
      if (!f) die("no echo from brenkd");
      if (f->tag == uint8_t(Tag::Output)) break;
    }
    v.push_back(secs_since(t0) * 1e3);
  }
  c.send_json(Tag::Kill, {{"id", 9}, {"op", "kill"}, {"uuid", uuid}});
  return v;
}

// Ends every session. Detached, the connection hears no Exited: it waits
// (at most 30 s) for an empty list.
void kill_all_and_wait(Conn& c) {
  c.send_json(Tag::KillAll, {{"id", 5}, {"op", "killAll"}});
  auto t0 = Clock::now();
  for (bool empty = false; !empty && secs_since(t0) < 30;) {
    ::usleep(100000);
    c.send_json(Tag::ListSessions, {{"id", 8}, {"op", "listSessions"}});
    for (int k = 0; k < 1000; ++k) {
      auto v = c.recv(5);
      if (!v) break;
      if (v->tag != uint8_t(Tag::SessionList)) continue;
      json j = v->js();
      empty = j.is_object() && j["sessions"].is_array() && j["sessions"].empty();
      break;
    }
  }
}

// ---------------------------------------------------------------------------
// Through the whole client, beside tmux: what a person at a terminal feels.
// Each client (the raw pty's own program, a tmux client, brenk) runs on a
// pseudo-terminal of the bench, which types into it and reads its screen.

// tmux without a status line (its clock would redraw the screen) on a private
// socket; only the server on that socket is ever stopped.
struct Tmux {
  fs::path sock, conf;
  std::vector<std::string> cmd(std::vector<std::string> args) const {
    std::vector<std::string> v = {"/usr/bin/tmux", "-S", sock.string(), "-f", conf.string()};
    v.insert(v.end(), args.begin(), args.end());
    return v;
  }
};

Tmux make_tmux(const std::string& name) {
  Tmux t{g_root / (name + ".sock"), g_root / "tmux.conf"};
  std::ofstream(t.conf) << "set -g status off\nset -g escape-time 0\n";
  return t;
}

std::vector<std::string> brenk_cmd(std::vector<std::string> args) {
  std::vector<std::string> v = {g.brenk, "--socket", g_daemon.sock.string(), "--no-start"};
  v.insert(v.end(), args.begin(), args.end());
  return v;
}

// Runs argv to its end with standard output captured (input and errors on
// /dev/null); the output, or nullopt when it failed or ran over 30 s.
std::optional<std::string> run_capture(const std::vector<std::string>& argv) {
  int pp[2];
  if (::pipe2(pp, O_CLOEXEC) < 0) die("pipe2");
  std::vector<char*> av;
  for (auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  auto env = child_env();
  std::vector<char*> ev;
  for (auto& e : env) ev.push_back(const_cast<char*>(e.c_str()));
  ev.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(pp[1], 1);
    ::dup2(null, 2);
    ::execve(av[0], av.data(), ev.data());
    ::_exit(127);
  }
  ::close(pp[1]);
  std::string out;
  char b[4096];
  auto t0 = Clock::now();
  for (;;) {
    struct pollfd p {
      pp[0], POLLIN, 0
    };
    if (secs_since(t0) > 30) break;
    if (::poll(&p, 1, 1000) <= 0) continue;
    ssize_t n = ::read(pp[0], b, sizeof b);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(b, size_t(n));
  }
  ::close(pp[0]);
  int st = 0;
  for (int i = 0; i < 30000; ++i) {
    if (::waitpid(pid, &st, WNOHANG) == pid) {
      if (WIFEXITED(st) && WEXITSTATUS(st) == 0) return out;
      return std::nullopt;
    }
    ::usleep(1000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return std::nullopt;
}

// Reads the client's screen until `marker` has been shown or 10 s passed.
bool wait_for_marker(int fd, const std::string& marker) {
  std::string seen;
  char b[4096];
  auto t0 = Clock::now();
  while (secs_since(t0) < 10) {
    struct pollfd p {
      fd, POLLIN, 0
    };
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::read(fd, b, sizeof b);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    seen.append(b, size_t(n));
    if (seen.find(marker) != std::string::npos) return true;
    if (seen.size() > 65536) seen.erase(0, seen.size() - marker.size());
  }
  return false;
}

// Drops whatever the screen shows for `secs`.
void settle(int fd, double secs) {
  char b[4096];
  auto t0 = Clock::now();
  while (secs_since(t0) < secs) {
    struct pollfd p {
      fd, POLLIN, 0
    };
    if (::poll(&p, 1, 20) > 0 && ::read(fd, b, sizeof b) <= 0) return;
  }
}

// The session's program for the echo figures: the terminal raw and without
// echo, so that what comes back is cat's own output, byte by byte.
const char* kEchoProgram = "stty raw -echo; printf READY; exec cat -u";

// Types one key at a time into the client on `fd` and times each until it is
// back on the screen (ms). Keys run through the alphabet, so a key shown late
// is not taken for the next one.
std::vector<double> type_and_time(int fd, int keys, const char* what) {
  if (!wait_for_marker(fd, "READY")) die(std::string("no READY from the ") + what + " session");
  settle(fd, 0.3);
  std::vector<double> v;
  char b[4096];
  for (int i = 0; i < keys; ++i) {
    const char key = char('a' + i % 26);
    auto t0 = Clock::now();
    if (::write(fd, &key, 1) != 1) die("pty write");
    for (bool seen = false; !seen;) {
      struct pollfd p {
        fd, POLLIN, 0
      };
      if (::poll(&p, 1, 5000) <= 0) die(std::string("no echo through ") + what);
      ssize_t n = ::read(fd, b, sizeof b);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) die(std::string("the ") + what + " client ended");
      seen = std::memchr(b, key, size_t(n)) != nullptr;
    }
    v.push_back(secs_since(t0) * 1e3);
  }
  return v;
}

std::vector<double> raw_client_echo(int keys) {
  PtyChild c = pty_spawn({"/bin/sh", "-c", kEchoProgram}, child_env());
  auto v = type_and_time(c.master, keys, "raw pty");
  ::kill(c.pid, SIGKILL);
  pty_reap(c);
  return v;
}

std::vector<double> tmux_client_echo(int keys) {
  Tmux t = make_tmux("tmux-echo");
  PtyChild c = pty_spawn(t.cmd({"new-session", kEchoProgram}), child_env());
  auto v = type_and_time(c.master, keys, "tmux");
  (void)run_capture(t.cmd({"kill-server"}));
  pty_reap(c);
  return v;
}

std::vector<double> brenk_client_echo(int keys) {
  PtyChild c = pty_spawn(brenk_cmd({"new", "--", kEchoProgram}), child_env());
  auto v = type_and_time(c.master, keys, "brenk");
  // brenk detaches on SIGTERM; the session goes with the daemon at the run's end.
  ::kill(c.pid, SIGTERM);
  pty_reap(c);
  return v;
}

// The floor for any client between a terminal and this daemon: a process on
// the terminal that puts each read of keys into an Input frame and each Output
// frame's bytes onto the terminal, with one poll over both and nothing else
// (no terminal modes, no detach key, no answers to filter). tmux's figure has
// no such process on the keystroke path: its server reads and writes the
// client's terminal itself, and its client sleeps.
std::vector<double> floor_client_echo(int keys) {
  PtyChild c = pty_start([] {
    struct termios t {};
    ::tcgetattr(0, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(0, TCSANOW, &t);
    Conn conn = connect_daemon();
    const std::string uuid = new_uuid();
    conn.send_json(Tag::Spawn, spawn_req(2, uuid, std::string(kEchoProgram) + "\n"));
    const auto id = brenk::Uuid::parse(uuid);
    std::array<uint8_t, 4096> in{};
    struct pollfd p[2] = {{0, POLLIN, 0}, {conn.fd, POLLIN, 0}};
    for (;;) {
      if (conn.pos == conn.end && ::poll(p, 2, 10000) <= 0) return;
      if (p[0].revents != 0) {
        const ssize_t n = ::read(0, in.data(), in.size());
        if (n <= 0) return;
        auto f = brenk::wire::make_input_frame(*id, std::span<const uint8_t>(in.data(), size_t(n)));
        conn.send(uint8_t(Tag::Input), f->body.data(), f->body.size());
        p[0].revents = 0;
      }
      if (conn.pos != conn.end || p[1].revents != 0) {
        auto v = conn.recv(5);
        if (!v) return;
        if (v->tag == uint8_t(Tag::Output) && v->len > 16 &&
            ::write(1, v->body + 16, v->len - 16) != ssize_t(v->len - 16))
          return;
        p[1].revents = 0;
      }
    }
  });
  auto v = type_and_time(c.master, keys, "minimal client");
  ::kill(c.pid, SIGKILL);
  pty_reap(c);
  return v;
}

// `clients` clients on ptys of their own, attached to one session that shows
// READY, waits for Enter and then prints `file`. The first client presses
// Enter; the figure is MB/s until the last client has ended with the session
// (tmux draws what its clients' screens should show, brenk passes on every
// byte; both end when the session does).
double clients_fanout_rate(const fs::path& file, int clients, bool tmux) {
  const std::string program = "printf READY; read x; cat " + file.string();
  Tmux t = make_tmux("tmux-fan");
  std::string id;
  if (!tmux) {
    auto out = run_capture(brenk_cmd({"new", "--detached", "--", program}));
    if (!out) die("brenk new --detached failed");
    id = *out;
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  }
  std::vector<PtyChild> cs;
  for (int i = 0; i < clients; ++i) {
    std::vector<std::string> argv;
    if (tmux)
      argv = i == 0 ? t.cmd({"new-session", "-s", "fan", program}) : t.cmd({"attach", "-t", "fan"});
    else
      argv = brenk_cmd({"attach", id});
    cs.push_back(pty_spawn(argv, child_env()));
    // In turn, so that the first one is the session's writer.
    if (!wait_for_marker(cs.back().master, "READY")) die("a fan-out client did not attach");
  }
  for (auto& c : cs) settle(c.master, 0.05);
  std::vector<Clock::time_point> ended(clients);
  std::vector<std::thread> ts;
  for (int i = 0; i < clients; ++i) {
    ts.emplace_back([&, i] {
      pty_drain(cs[i].master, 300);
      ended[i] = Clock::now();
    });
  }
  auto t0 = Clock::now();
  if (::write(cs[0].master, "\r", 1) != 1) die("pty write");
  for (auto& th : ts) th.join();
  for (auto& c : cs) pty_reap(c);
  if (tmux) (void)run_capture(t.cmd({"kill-server"}));
  double worst = 1e300;
  for (auto& e : ended)
    worst = std::min(worst, g.fan_bytes / std::chrono::duration<double>(e - t0).count() / 1e6);
  return worst;
}

// Resident memory and page tables (KiB) and threads of a process. Page
// tables are memory too, outside the resident count: every thread stack
// mapped apart costs at least one page of them.
struct ProcUse {
  double kib = 0;
  double pte_kib = 0;
  double threads = 0;
};

ProcUse proc_use(pid_t pid) {
  ProcUse u;
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string k;
  while (f >> k) {
    if (k == "VmRSS:") f >> u.kib;
    if (k == "VmPTE:") f >> u.pte_kib;
    if (k == "Threads:") f >> u.threads;
  }
  return u;
}

// What each of `n` idle sessions adds to the server (memory in KiB, threads),
// counted from a server that already runs one.
ProcUse per_session(const ProcUse& before, const ProcUse& after, int n) {
  return {(after.kib - before.kib) / n, (after.pte_kib - before.pte_kib) / n,
          (after.threads - before.threads) / n};
}

ProcUse daemon_idle_sessions(int n) {
  Conn c = connect_daemon();
  std::vector<std::string> ids;
  auto spawn = [&](int count) {
    for (int i = 0; i < count; ++i) {
      ids.push_back(new_uuid());
      c.send_json(Tag::Spawn, spawn_req(2, ids.back(), "exec cat\n"));
    }
    for (int got = 0; got < count;) {
      auto v = c.recv(30);
      if (!v) die("no Spawned from brenkd");
      if (v->tag == uint8_t(Tag::Spawned)) ++got;
      if (v->tag == uint8_t(Tag::Error)) die("brenkd error: " + v->text());
    }
  };
  spawn(1);
  ::usleep(300000);
  ProcUse before = proc_use(g_daemon.pid);
  spawn(n);
  // Idle and unwatched: nothing is queued for anyone.
  c.send_json(Tag::Detach, {{"id", 6}, {"op", "detach"}, {"uuids", ids}});
  ::usleep(500000);
  ProcUse after = proc_use(g_daemon.pid);
  kill_all_and_wait(c);
  return per_session(before, after, n);
}

ProcUse tmux_idle_sessions(int n) {
  Tmux t = make_tmux("tmux-idle");
  if (!run_capture(t.cmd({"new-session", "-d", "cat"}))) die("tmux new-session failed");
  auto pid_text = run_capture(t.cmd({"display-message", "-p", "#{pid}"}));
  if (!pid_text) die("tmux display-message failed");
  const pid_t pid = std::atoi(pid_text->c_str());
  if (pid <= 0) die("no tmux server pid");
  ::usleep(300000);
  ProcUse before = proc_use(pid);
  for (int i = 0; i < n; ++i)
    if (!run_capture(t.cmd({"new-session", "-d", "cat"}))) die("tmux new-session failed");
  ::usleep(500000);
  ProcUse after = proc_use(pid);
  (void)run_capture(t.cmd({"kill-server"}));
  return per_session(before, after, n);
}

// Back-to-back spawns through each tool's own command line (ms each): the
// command starts, the session runs (and ends at once), the command returns.
std::vector<double> cli_spawns(int n, bool tmux) {
  Tmux t = make_tmux("tmux-spawn");
  // A session that stays, so that the tmux server does not end with each one.
  if (tmux && !run_capture(t.cmd({"new-session", "-d", "cat"}))) die("tmux new-session failed");
  std::vector<double> v;
  for (int i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    auto ok = tmux ? run_capture(t.cmd({"new-session", "-d", "exit"}))
                   : run_capture(brenk_cmd({"new", "--detached", "--", "exit"}));
    if (!ok) die(tmux ? "tmux new-session -d failed" : "brenk new --detached failed");
    v.push_back(secs_since(t0) * 1e3);
  }
  if (tmux) (void)run_capture(t.cmd({"kill-server"}));
  return v;
}

// ---------------------------------------------------------------------------
// Files

constexpr size_t kChunk = 262144;

// Ping-pong over a socketpair: a request, then a 256 KiB reply preaded from the file.
double sock_pingpong_rate(const fs::path& file, int depth) {
  int sv[2];
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
  int ffd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  const uint64_t chunks = g.file_bytes / kChunk;
  std::thread server([&] {
    std::vector<uint8_t> b(kChunk);
    uint64_t req;
    for (uint64_t i = 0; i < chunks; ++i) {
      if (depth == 1) {
        if (::read(sv[1], &req, sizeof req) != sizeof req) break;
      }
      ssize_t n = ::pread(ffd, b.data(), kChunk, i * kChunk);
      size_t off = 0;
      while (off < size_t(n)) {
        ssize_t w = ::write(sv[1], b.data() + off, n - off);
        if (w <= 0) return;
        off += w;
      }
    }
  });
  std::vector<uint8_t> b(kChunk);
  auto t0 = Clock::now();
  uint64_t total = 0;
  for (uint64_t i = 0; i < chunks; ++i) {
    if (depth == 1) {
      uint64_t r = i;
      (void)!::write(sv[0], &r, sizeof r);
    }
    size_t got = 0;
    while (got < kChunk) {
      ssize_t n = ::read(sv[0], b.data() + got, kChunk - got);
      if (n <= 0) break;
      got += n;
    }
    total += got;
  }
  double s = secs_since(t0);
  server.join();
  ::close(sv[0]);
  ::close(sv[1]);
  ::close(ffd);
  return total / s / 1e6;
}

double daemon_pull_rate(const fs::path& file, int depth) {
  Conn c = connect_daemon();
  const uint64_t chunks = g.file_bytes / kChunk;
  uint64_t sent = 0, recvd = 0, total = 0;
  auto req = [&](uint64_t i) {
    c.send_json(Tag::PullFile, {{"id", uint32_t(i + 10)},
                                {"path", file.string()},
                                {"offset", i * kChunk},
                                {"len", kChunk}});
  };
  auto t0 = Clock::now();
  while (sent < chunks && sent < uint64_t(depth)) req(sent++);
  while (recvd < chunks) {
    auto v = c.expect(Tag::FileChunk);
    if (v.len < 5) die("short FileChunk");
    total += v.len - 5;
    ++recvd;
    if (sent < chunks) req(sent++);
  }
  double s = secs_since(t0);
  if (total != chunks * kChunk) die("PullFile returned the wrong amount");
  return total / s / 1e6;
}

double write_rate(const fs::path& out) {
  std::vector<uint8_t> b(kChunk, 'x');
  auto t0 = Clock::now();
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  for (uint64_t off = 0; off < g.file_bytes; off += kChunk)
    if (::write(fd, b.data(), kChunk) != ssize_t(kChunk)) die("write");
  ::close(fd);
  double s = secs_since(t0);
  fs::remove(out);
  return g.file_bytes / s / 1e6;
}

// The floor for any daemon that stores what a client sends: a relay process
// reads 256 KiB pieces from a socket and writes them to the file; the client
// writes the bytes into the socket. Unframed, no replies.
double relay_push_rate(const fs::path& out) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) < 0) die("socketpair");
  auto t0 = Clock::now();
  pid_t relay = start_relay_process([&] {
    ::close(sv[0]);
    std::vector<uint8_t> b(kChunk);
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) die("relay open");
    for (uint64_t off = 0;;) {
      ssize_t n = ::read(sv[1], b.data(), b.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (::pwrite(fd, b.data(), size_t(n), off_t(off)) != n) die("relay pwrite");
      off += uint64_t(n);
    }
    ::close(fd);
  });
  ::close(sv[1]);
  std::vector<uint8_t> data(kChunk, 'x');
  for (uint64_t off = 0; off < g.file_bytes; off += kChunk) {
    for (size_t done = 0; done < kChunk;) {
      ssize_t w = ::write(sv[0], data.data() + done, kChunk - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) die("relay write");
      done += size_t(w);
    }
  }
  ::close(sv[0]);
  wait_relay_process(relay);
  double s = secs_since(t0);
  std::error_code ec;
  if (fs::file_size(out, ec) != g.file_bytes) die("the upload relay wrote the wrong size");
  fs::remove(out);
  return g.file_bytes / s / 1e6;
}

// PushFile in MAX_CHUNK pieces; up to `depth` requests outstanding.
double daemon_push_rate(const fs::path& out, int depth) {
  Conn c = connect_daemon();
  const uint64_t chunks = g.file_bytes / kChunk;
  std::vector<uint8_t> data(kChunk, 'x');
  uint64_t sent = 0, acked = 0;
  std::string p = out.string();
  // The request's head, then the data straight from the client's buffer.
  auto push = [&](uint64_t i) {
    auto head = brenk::wire::make_push_file_frame(uint32_t(i + 10), i * kChunk, p, {});
    c.send(uint8_t(Tag::PushFile), head->body.data(), head->body.size(), data.data(),
           data.size());
  };
  auto t0 = Clock::now();
  push(sent++);  // the first chunk truncates: let it finish first
  c.expect(Tag::PushAck);
  ++acked;
  while (sent < chunks && sent - acked < uint64_t(depth)) push(sent++);
  while (acked < chunks) {
    c.expect(Tag::PushAck);
    ++acked;
    if (sent < chunks) push(sent++);
  }
  double s = secs_since(t0);
  std::error_code ec;
  if (fs::file_size(out, ec) != g.file_bytes) die("PushFile wrote the wrong size");
  fs::remove(out);
  return g.file_bytes / s / 1e6;
}

// ---------------------------------------------------------------------------
// Spawn and handshake (milliseconds)

std::vector<double> raw_spawn(int n) {
  std::vector<double> v;
  for (int i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    PtyChild c = pty_spawn({"/bin/sh", "-c", "exit"}, child_env());
    v.push_back(secs_since(t0) * 1e3);
    pty_drain(c.master, 5);
    pty_reap(c);
  }
  return v;
}

std::vector<double> daemon_spawn(int n) {
  Conn c = connect_daemon();
  std::vector<double> v;
  for (int i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    c.send_json(Tag::Spawn, spawn_req(2, new_uuid(), "exit\n"));
    // Exited may overtake Spawned: the shell can be gone before the reply.
    bool spawned = false, exited = false;
    for (int k = 0; k < 1000 && !(spawned && exited); ++k) {
      auto f = c.recv(10);
      if (!f) die("no Spawned/Exited from brenkd");
      if (f->tag == uint8_t(Tag::Spawned)) {
        spawned = true;
        v.push_back(secs_since(t0) * 1e3);
      } else if (f->tag == uint8_t(Tag::Exited)) {
        exited = true;
      } else if (f->tag == uint8_t(Tag::Error)) {
        die("brenkd error: " + f->text());
      }
    }
  }
  return v;
}

std::vector<double> daemon_handshake(int n) {
  std::vector<double> v;
  for (int i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    int fd = g_daemon.try_connect();
    if (fd < 0) die("connect");
    Conn c(fd);
    c.hello();
    ::close(c.fd);
    c.fd = -1;
    v.push_back(secs_since(t0) * 1e3);
  }
  return v;
}

// Memory (MiB): idle; 20 sessions whose 512 KiB rings are full; after the kill.
struct Mem {
  double idle, full, after;
};

Mem daemon_memory(const fs::path& file600k) {
  Mem m{};
  { Conn c = connect_daemon(); }
  ::usleep(200000);
  m.idle = g_daemon.rss_bytes() / 1048576.0;
  Conn c = connect_daemon();
  std::map<std::string, uint64_t> got;
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    ids.push_back(new_uuid());
    c.send_json(Tag::Spawn, spawn_req(2, ids.back(), "cat " + file600k.string() + "; exec cat\n"));
  }
  // Each session prints 600 KiB plus line ends. The spawning connection
  // detaches at once: the figure is the daemon's own memory for 20 full
  // rings, not output queued for a client that reads slower than 20 shells
  // write (such a client's backlog is bounded and returned once it catches
  // up, see the memory after the kill). Rings are checked with ListSessions.
  {
    json detach = {{"id", 6}, {"op", "detach"}, {"uuids", ids}};
    c.send_json(Tag::Detach, detach);
  }
  uint64_t done = 0;
  auto t0 = Clock::now();
  // One question at a time, each waited for: a reply that came quickly must
  // not leave the loop waiting for an answer to a question never asked.
  while (done < 20 && secs_since(t0) < 120) {
    c.send_json(Tag::ListSessions, {{"id", 7}, {"op", "listSessions"}});
    std::optional<Conn::View> v;
    for (int k = 0; k < 1000000 && (v = c.recv(5)) && v->tag != uint8_t(Tag::SessionList); ++k) {
    }
    if (!v || v->tag != uint8_t(Tag::SessionList)) break;
    json j = v->js();
    uint64_t full = 0;
    if (j.is_object() && j["sessions"].is_array())
      for (auto& s : j["sessions"])
        if (s.value("totalWritten", uint64_t{0}) >= 600 * 1024) ++full;
    done = full;
    if (done < 20) ::usleep(100000);
  }
  if (done < 20)
    std::fprintf(stderr, "  warning: only %llu sessions filled their ring\n",
                 (unsigned long long)done);
  ::usleep(300000);
  m.full = g_daemon.rss_bytes() / 1048576.0;
  kill_all_and_wait(c);
  ::usleep(500000);
  m.after = g_daemon.rss_bytes() / 1048576.0;
  return m;
}

void usage() {
  std::fprintf(
      stderr,
      "usage: brenk_bench [--runs N] [--term-mib N] [--file-mib N] [--keys N]\n"
      "                   [--spawns N] [--handshakes N] [--no-tmux] [--brenkd PATH]\n"
      "                   [--brenk PATH] [--client-keys N] [--fan-mib N] [--idle N]\n"
      "                   [--cli-spawns N]\n"
      "                   [--only term,tmux,fanout,echo,pull1,pull4,push,spawn,hello,mem,\n"
      "                           client,clientfan,idle,clispawn]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (a == "--runs")
      g.runs = std::stoi(next());
    else if (a == "--term-mib")
      g.term_bytes = std::stoull(next()) << 20;
    else if (a == "--file-mib")
      g.file_bytes = std::stoull(next()) << 20;
    else if (a == "--keys")
      g.keystrokes = std::stoi(next());
    else if (a == "--spawns")
      g.spawns = std::stoi(next());
    else if (a == "--handshakes")
      g.handshakes = std::stoi(next());
    else if (a == "--no-tmux")
      g.tmux = false;
    else if (a == "--brenkd")
      g.brenkd = next();
    else if (a == "--brenk")
      g.brenk = next();
    else if (a == "--client-keys")
      g.client_keys = std::stoi(next());
    else if (a == "--fan-mib")
      g.fan_bytes = std::stoull(next()) << 20;
    else if (a == "--idle")
      g.idle_sessions = std::stoi(next());
    else if (a == "--cli-spawns")
      g.cli_spawns = std::stoi(next());
    else if (a == "--only")
      g.only = next();
    else
      usage();
  }
  if (g.runs < 1 || g.runs > 100 || g.client_keys < 1 || g.idle_sessions < 1 ||
      g.cli_spawns < 1 || g.fan_bytes == 0)
    usage();
  ::signal(SIGPIPE, SIG_IGN);
  if (g.tmux && ::access("/usr/bin/tmux", X_OK) != 0) {
    std::fprintf(stderr, "brenk_bench: /usr/bin/tmux not found; tmux figure skipped\n");
    g.tmux = false;
  }

  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/brenk-bench-XXXXXX";
  if (!::mkdtemp(tmpl.data())) die("mkdtemp");
  g_root = tmpl;
  g_cleanup_dir = g_root;
  fs::create_directories(g_root / "home");
  fs::create_directories(g_root / "tmp");
  ::setenv("TMPDIR", (g_root / "tmp").c_str(), 1);
  ::unsetenv("TMUX");

  const fs::path text = g_root / "text.txt";
  const fs::path text600k = g_root / "text600k.txt";
  const fs::path fan_text = g_root / "fan.txt";
  const fs::path big = g_root / "big.bin";
  const uint64_t lines = make_text_file(text, g.term_bytes);
  const uint64_t expect = g.term_bytes + lines;  // the terminal turns LF into CR LF
  make_text_file(text600k, 600 * 1024);
  if (wanted("clientfan")) {
    make_text_file(fan_text, g.fan_bytes);
    warm_cache(fan_text);
  }
  if (wanted("pull1") || wanted("pull4")) {
    make_text_file(big, g.file_bytes);
    warm_cache(big);
  }
  warm_cache(text);

  std::printf("brenk_bench: %d runs; terminal file %llu MiB; transfer file %llu MiB; nproc %u\n",
              g.runs, (unsigned long long)(g.term_bytes >> 20),
              (unsigned long long)(g.file_bytes >> 20), std::thread::hardware_concurrency());
  std::fflush(stdout);

  Series term, tmuxs, fan, fan_relay, fan_relay_w, push_relay, pull1, pull4, push, mem_idle, mem_full, mem_after;
  std::vector<double> echo_raw, echo_d, echo_raw_med, echo_d_med, echo_d_p99, echo_relay_med,
      echo_relay_w_med, echo_relay_3_med, spawn_raw, spawn_d,
      hello_d;
  // Through the whole client: per-run medians and 99th percentiles (ms).
  std::vector<double> cecho_raw_med, cecho_raw_p99, cecho_tmux_med, cecho_tmux_p99,
      cecho_brenk_med, cecho_brenk_p99, cecho_floor_med, cecho_floor_p99;
  Series cfan, idle_kib, idle_pte, idle_threads, clispawn;

  for (int r = 0; r < g.runs; ++r) {
    double load[3] = {0, 0, 0};
    ::getloadavg(load, 3);
    std::fprintf(stderr, "run %d/%d (load %.2f %.2f %.2f)\n", r + 1, g.runs, load[0], load[1],
                 load[2]);
    if (wanted("mem")) {
      g_daemon.start();
      Mem m = daemon_memory(text600k);
      mem_idle.daemon.push_back(m.idle);
      mem_full.daemon.push_back(m.full);
      mem_after.daemon.push_back(m.after);
      g_daemon.stop();
    }
    g_daemon.start();
    if (wanted("term") || wanted("tmux") || wanted("fanout")) {
      double raw = raw_cat_rate(text);
      if (wanted("term") || wanted("fanout")) term.base.push_back(raw);
      if (wanted("term")) term.daemon.push_back(daemon_cat_rate(text, expect));
      if (wanted("tmux") && g.tmux) {
        tmuxs.base.push_back(raw);
        tmuxs.daemon.push_back(tmux_cat_rate(text));
      }
      if (wanted("fanout")) {
        fan.base.push_back(raw_cat_rate(text));
        fan.daemon.push_back(daemon_fanout_rate(text, expect, 8));
        fan_relay.base.push_back(fan.base.back());
        fan_relay.daemon.push_back(relay_fanout_rate(text, 8, false));
        fan_relay_w.base.push_back(fan.base.back());
        fan_relay_w.daemon.push_back(relay_fanout_rate(text, 8, true));
      }
    }
    if (wanted("echo")) {
      auto a = raw_echo(g.keystrokes);
      auto b = daemon_echo(g.keystrokes);
      echo_relay_med.push_back(median(relay_echo(g.keystrokes, RelayShape::kOneThread)));
      echo_relay_w_med.push_back(median(relay_echo(g.keystrokes, RelayShape::kWriterThread)));
      echo_relay_3_med.push_back(median(relay_echo(g.keystrokes, RelayShape::kThreeThreads)));
      echo_raw_med.push_back(median(a));
      echo_d_med.push_back(median(b));
      echo_d_p99.push_back(pct(b, 0.99));
    }
    if (wanted("client")) {
      auto raw = raw_client_echo(g.client_keys);
      cecho_raw_med.push_back(median(raw));
      cecho_raw_p99.push_back(pct(raw, 0.99));
      if (g.tmux) {
        auto t = tmux_client_echo(g.client_keys);
        cecho_tmux_med.push_back(median(t));
        cecho_tmux_p99.push_back(pct(t, 0.99));
      }
      auto b = brenk_client_echo(g.client_keys);
      cecho_brenk_med.push_back(median(b));
      cecho_brenk_p99.push_back(pct(b, 0.99));
      auto m = floor_client_echo(g.client_keys);
      cecho_floor_med.push_back(median(m));
      cecho_floor_p99.push_back(pct(m, 0.99));
    }
    if (wanted("clientfan")) {
      if (g.tmux) cfan.base.push_back(clients_fanout_rate(fan_text, 8, true));
      cfan.daemon.push_back(clients_fanout_rate(fan_text, 8, false));
    }
    if (wanted("idle")) {
      ProcUse d = daemon_idle_sessions(g.idle_sessions);
      idle_kib.daemon.push_back(d.kib);
      idle_pte.daemon.push_back(d.pte_kib);
      idle_threads.daemon.push_back(d.threads);
      if (g.tmux) {
        ProcUse t = tmux_idle_sessions(g.idle_sessions);
        idle_kib.base.push_back(t.kib);
        idle_pte.base.push_back(t.pte_kib);
        idle_threads.base.push_back(t.threads);
      }
    }
    if (wanted("clispawn")) {
      if (g.tmux) clispawn.base.push_back(median(cli_spawns(g.cli_spawns, true)));
      clispawn.daemon.push_back(median(cli_spawns(g.cli_spawns, false)));
    }
    if (wanted("pull1")) {
      pull1.base.push_back(sock_pingpong_rate(big, 1));
      pull1.daemon.push_back(daemon_pull_rate(big, 1));
    }
    if (wanted("pull4")) {
      pull4.base.push_back(sock_pingpong_rate(big, 0));
      pull4.daemon.push_back(daemon_pull_rate(big, 4));
    }
    if (wanted("push")) {
      push.base.push_back(write_rate(g_root / "written.bin"));
      push.daemon.push_back(daemon_push_rate(g_root / "pushed.bin", 4));
      push_relay.base.push_back(push.base.back());
      push_relay.daemon.push_back(relay_push_rate(g_root / "relayed.bin"));
    }
    if (wanted("spawn")) {
      spawn_raw.push_back(median(raw_spawn(g.spawns)));
      spawn_d.push_back(median(daemon_spawn(g.spawns)));
    }
    if (wanted("hello")) hello_d.push_back(median(daemon_handshake(g.handshakes)));
    g_daemon.stop();
  }

  std::printf("\n");
  auto ratio = [](const Series& s) { return median(s.daemon) / std::max(1e-9, median(s.base)); };
  if (!term.daemon.empty())
    report("terminal output (1 client)", "MB/s", term.daemon, "raw pty", term.base, ">= 0.95x raw",
           ratio(term) >= 0.95);
  if (!tmuxs.daemon.empty()) {
    report("terminal output via tmux", "MB/s", tmuxs.daemon, "raw pty", tmuxs.base, "reported",
           true);
    if (!term.daemon.empty()) {
      double q = median(term.daemon) / std::max(1e-9, median(tmuxs.daemon));
      char b[200];
      std::snprintf(b, sizeof b, "brenkd / tmux ratio %.3f", q);
      report(b, "MB/s", term.daemon, "tmux", tmuxs.daemon, ">= 2x tmux", q >= 2);
    }
  }
  if (!fan.daemon.empty()) {
    report("fan-out, 8 clients (slowest)", "MB/s", fan.daemon, "raw pty", fan.base,
           ">= 0.9x raw each", ratio(fan) >= 0.9);
    report("fan-out floor: minimal relay", "MB/s", fan_relay.daemon, "raw pty", fan_relay.base,
           "reported", true);
    report("fan-out floor: + writer threads", "MB/s", fan_relay_w.daemon, "raw pty",
           fan_relay_w.base, "reported", true);
  }
  if (!echo_d_med.empty()) {
    report("keystroke echo median", "ms", echo_d_med, "raw pty", echo_raw_med, "<= 1.5x raw",
           median(echo_d_med) <= 1.5 * median(echo_raw_med));
    report("keystroke echo p99", "ms", echo_d_p99, "", {}, "<= 2 ms", median(echo_d_p99) <= 2);
    report("echo floor: minimal relay", "ms", echo_relay_med, "raw pty", echo_raw_med, "reported",
           true);
    report("keystroke echo / one-thread relay", "ms", echo_d_med, "minimal relay", echo_relay_med,
           "<= 1.05x relay", median(echo_d_med) <= 1.05 * median(echo_relay_med));
    report("echo floor: + a writer thread", "ms", echo_relay_w_med, "raw pty", echo_raw_med,
           "reported", true);
    report("echo floor: reader, pump, writer", "ms", echo_relay_3_med, "raw pty", echo_raw_med,
           "reported", true);
  }
  if (!cecho_brenk_med.empty()) {
    report("client echo, raw pty (median)", "ms", cecho_raw_med, "", {}, "reported", true);
    report("client echo, raw pty (p99)", "ms", cecho_raw_p99, "", {}, "reported", true);
    if (!cecho_tmux_med.empty()) {
      report("client echo, brenk (median)", "ms", cecho_brenk_med, "tmux", cecho_tmux_med,
             "<= tmux", median(cecho_brenk_med) <= median(cecho_tmux_med));
      report("client echo, brenk (p99)", "ms", cecho_brenk_p99, "tmux", cecho_tmux_p99, "<= tmux",
             median(cecho_brenk_p99) <= median(cecho_tmux_p99));
    } else {
      report("client echo, brenk (median)", "ms", cecho_brenk_med, "raw pty", cecho_raw_med,
             "reported", true);
      report("client echo, brenk (p99)", "ms", cecho_brenk_p99, "raw pty", cecho_raw_p99,
             "reported", true);
    }
    // What brenk's own process adds, against the least a client can do.
    report("client echo, minimal client (med)", "ms", cecho_floor_med, "raw pty", cecho_raw_med,
           "reported", true);
    report("client echo, brenk / minimal (med)", "ms", cecho_brenk_med, "minimal client",
           cecho_floor_med, "<= 1.05x minimal",
           median(cecho_brenk_med) <= 1.05 * median(cecho_floor_med));
    report("client echo, brenk / minimal (p99)", "ms", cecho_brenk_p99, "minimal client",
           cecho_floor_p99, "<= 1.05x minimal",
           median(cecho_brenk_p99) <= 1.05 * median(cecho_floor_p99));
  }
  if (!cfan.daemon.empty())
    report("fan-out, 8 brenk clients (slowest)", "MB/s", cfan.daemon, "tmux", cfan.base,
           cfan.base.empty() ? "reported" : ">= tmux", cfan.base.empty() || ratio(cfan) >= 1);
  if (!idle_kib.daemon.empty()) {
    report("memory per idle session", "KiB", idle_kib.daemon, "tmux", idle_kib.base,
           idle_kib.base.empty() ? "reported" : "<= 2x tmux",
           idle_kib.base.empty() || ratio(idle_kib) <= 2);
    report("page tables per idle session", "KiB", idle_pte.daemon, "tmux", idle_pte.base,
           "reported", true);
    report("threads per idle session", "", idle_threads.daemon, "tmux", idle_threads.base,
           "reported", true);
  }
  if (!clispawn.daemon.empty())
    report("brenk new --detached (median)", "ms", clispawn.daemon, "tmux new -d", clispawn.base,
           clispawn.base.empty() ? "reported" : "<= tmux",
           clispawn.base.empty() || ratio(clispawn) <= 1);
  if (!pull1.daemon.empty())
    report("download, 1 outstanding", "MB/s", pull1.daemon, "socket ping-pong", pull1.base,
           ">= 0.8x", ratio(pull1) >= 0.8);
  if (!pull4.daemon.empty())
    report("download, 4 outstanding", "MB/s", pull4.daemon, "one-way socket", pull4.base, ">= 0.5x",
           ratio(pull4) >= 0.5);
  if (!push.daemon.empty())
    report("upload (PushFile, 4 outstanding)", "MB/s", push.daemon, "write() 256 KiB", push.base,
           ">= 0.6x", ratio(push) >= 0.6);
  if (!push_relay.daemon.empty())
    report("upload floor: minimal relay", "MB/s", push_relay.daemon, "write() 256 KiB",
           push_relay.base, "reported", true);
  if (!spawn_d.empty())
    report("spawn to Spawned (median)", "ms", spawn_d, "raw pty+exec", spawn_raw, "<= 10 ms",
           median(spawn_d) <= 10);
  if (!hello_d.empty())
    report("handshake (median)", "ms", hello_d, "", {}, "<= 0.3 ms", median(hello_d) <= 0.3);
  if (!mem_idle.daemon.empty()) {
    double idle = median(mem_idle.daemon);
    report("memory idle", "MiB", mem_idle.daemon, "", {}, "<= 4 MiB", idle <= 4);
    report("memory, 20 full 512 KiB rings", "MiB", mem_full.daemon, "", {}, "<= idle + 12 MiB",
           median(mem_full.daemon) <= idle + 12);
    report("memory after killing the 20", "MiB", mem_after.daemon, "", {}, "within 2 MiB of idle",
           median(mem_after.daemon) <= idle + 2);
  }

  std::error_code ec;
  fs::remove_all(g_root, ec);
  return 0;
}
