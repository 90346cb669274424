/*
 * Installs, removes, inspects and restarts the daemon's two systemd user units by writing unit
 * files and calling `systemctl --user`. service_command picks the action, and each action obtains
 * a UserManager, which proves that a user manager answers, before it changes anything. Order
 * matters: an install writes the files, reloads the manager and then enables the socket, while an
 * uninstall disables both units, deletes the files and then reloads. A step that fails ends the
 * action with status 1, and earlier steps are not rolled back.
 */
#include "cli/service_cmd.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <system_error>
#include <vector>

#include "cli/output.h"
#include "cli/unit_text.h"
#include "platform/program.h"
#include "state/read_file.h"
#include "state/state_dir.h"
#include "util/log.h"
#include "util/quote.h"
#include "util/utf8.h"

namespace brenk::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kExecPlaceholder = "@BRENKD_EXEC@";

// What to do where no user manager can run the daemon.
constexpr std::string_view kInstead =
    "run `brenkd --no-relay` yourself instead (or let `brenk` start it when it needs one)";

// Where the units and the copied executable go, from the same home as the
// state directory.
struct ServicePaths {
  fs::path unit_dir;  // $XDG_CONFIG_HOME/systemd/user, else ~/.config/systemd/user
  fs::path bin_dir;   // ~/.local/bin
};

// XDG_CONFIG_HOME counts only as an absolute path; unset, empty or relative values fall back to
// .config under the home. A state directory of /home/u/.brenk makes the home /home/u and unit_dir
// /home/u/.config/systemd/user; with the variable set to /cfg it is /cfg/systemd/user. bin_dir
// ignores the variable.
Result<ServicePaths> service_paths() {
  auto state = state::state_dir();
  if (!state) return fail(state.error());
  const fs::path home = state->parent_path();
  ServicePaths p;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const fs::path config = xdg != nullptr && xdg[0] == '/' ? fs::path(xdg) : home / ".config";
  p.unit_dir = config / "systemd" / "user";
  p.bin_dir = home / ".local" / "bin";
  return p;
}

std::string first_line(std::string_view text) {
  text = util::trim_whitespace(text);
  return std::string(text.substr(0, text.find('\n')));
}

// The user's service manager, reached through systemctl.
class UserManager {
 public:
  // Fails, saying so and what to run instead, when systemctl is missing or
  // no user manager answers (a container, CI, a session without login).
  static Result<UserManager> find() {
    auto exe = platform::find_on_path("systemctl");
    if (!exe)
      return fail("systemctl was not found (this system does not run systemd); {}", kInstead);
    UserManager m(std::move(*exe));
    // Showing a manager property changes nothing but needs an answer from the manager, so the exit
    // status tells whether one is running.
    auto probe = m.run({"show", "--property=Version"});
    if (!probe) return fail(probe.error());
    if (probe->status != 0) {
      return fail("no systemd user manager is running for this user ({}); {}",
                  first_line(probe->err), kInstead);
    }
    return m;
  }

  // `systemctl --user {args}`; a non-zero status is an error naming the
  // command and what systemctl said.
  Result<platform::ProgramRun> run(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{exe_.string(), "--user"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = platform::run_program(argv);
    // Only a failure to run the program is an error here. The exit status is passed on because
    // find, call and show each word their own message for a non-zero one.
    if (!r) return fail("{}: {}", exe_.string(), r.error());
    return r;
  }

  Status call(const std::vector<std::string>& args) const {
    auto r = run(args);
    if (!r) return fail(r.error());
    if (r->status != 0) {
      std::string command = "systemctl --user";
      for (const auto& a : args) command += " " + a;
      // Standard error goes first so that its first line is the one quoted; standard output gives
      // the reason only when standard error is blank.
      return fail("`{}` failed: {}", command, first_line(r->err + r->out));
    }
    return ok();
  }

  // `systemctl --user show` of one unit as key/value pairs.
  Result<std::map<std::string, std::string>> show(std::string_view unit) const {
    auto r = run({"show", "--property=LoadState,UnitFileState,ActiveState,SubState,FragmentPath",
                  std::string(unit)});
    if (!r) return fail(r.error());
    if (r->status != 0) {
      return fail("`systemctl --user show {}` failed: {}", unit, first_line(r->err));
    }
    std::map<std::string, std::string> props;
    std::string_view rest = r->out;
    // Each line is cut at its first '=', so `FragmentPath=/a=b` gives the value /a=b. Lines
    // without '=' are skipped, and emplace keeps the first value of a repeated key. The views
    // point into r->out, so r must outlive the loop.
    while (!rest.empty()) {
      const size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      if (const size_t eq = line.find('='); eq != std::string_view::npos) {
        props.emplace(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
      }
      // A last line without a newline ends the loop here; otherwise npos + 1 would wrap to 0,
      // remove nothing and repeat that line forever.
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    return props;
  }

 private:
  explicit UserManager(fs::path exe) : exe_(std::move(exe)) {}
  fs::path exe_;
};

Status make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("create {}: {}", dir.string(), ec.message());
  return ok();
}

Status write_unit(const fs::path& path, std::string_view text) {
  return platform::install_file(path, {reinterpret_cast<const uint8_t*>(text.data()), text.size()},
                                0644);
}

// Copies this executable to `dest` (0755) unless it is that file already.
Status copy_self(const fs::path& self, const fs::path& dest) {
  std::error_code ec;
  // Compares the files, not their names, so a link to the same executable also counts. A dest that
  // does not exist yet gives false, and the copy goes ahead.
  if (fs::equivalent(self, dest, ec)) return ok();
  // Far above any build of brenkd (a debug build is about 100 MiB), and still
  // a bound if the path should name something endless.
  constexpr size_t kMaxExecutableBytes = size_t{1} << 30;
  auto bytes = state::read_whole_file(self, kMaxExecutableBytes);
  if (!bytes) return fail("read {}: {}", self.string(), bytes.error().text);
  if (auto st = make_dirs(dest.parent_path()); !st) return st;
  return platform::install_file(
      dest, {reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()}, 0755);
}

int service_failed(std::string_view error) {
  write_err(fmt::format("brenkd service: {}\n", error));
  return 1;
}

// Builds one phrase from the properties, such as "installed (/u/brenkd.socket), enabled, active
// (listening)". A property missing from the map reads as "unknown", an empty or unknown
// FragmentPath is left out, and SubState appears only where it differs from ActiveState.
std::string unit_state(const std::map<std::string, std::string>& props) {
  auto get = [&](const char* key) {
    auto it = props.find(key);
    return it == props.end() ? std::string("unknown") : it->second;
  };
  if (get("LoadState") == "not-found") return "not installed";
  std::string text = "installed";
  if (auto path = get("FragmentPath"); !path.empty() && path != "unknown") {
    text += " (" + path + ")";
  }
  text += ", " + get("UnitFileState") + ", " + get("ActiveState");
  if (auto sub = get("SubState"); sub != get("ActiveState")) text += " (" + sub + ")";
  return text;
}

int service_install(const ServiceArgs& args) {
  auto report = install_service(args.copy, args.start);
  if (!report) return service_failed(report.error());
  std::string out;
  if (report->copied) {
    out += fmt::format("brenkd service: installed the executable at {}\n",
                       report->executable.string());
  }
  out += fmt::format("brenkd service: wrote {} and {} in {}\n", kSocketUnitName, kServiceUnitName,
                     report->unit_dir.string());
  if (report->started) {
    out += fmt::format(
        "brenkd service: {} is enabled and listening; the daemon starts on the first connection "
        "and with every login\n",
        kSocketUnitName);
  } else {
    out += fmt::format(
        "brenkd service: not started (--no-start); start it with `systemctl --user enable --now "
        "{}`\n",
        kSocketUnitName);
  }
  write_err(out);
  return 0;
}

int service_uninstall() {
  auto paths = service_paths();
  if (!paths) return service_failed(paths.error());
  // Comes before the look at the files, so a missing manager is a failure even when nothing is
  // installed.
  auto manager = UserManager::find();
  if (!manager) return service_failed(manager.error());
  const std::array<fs::path, 2> files{paths->unit_dir / kSocketUnitName,
                                      paths->unit_dir / kServiceUnitName};
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link still counts as installed. So does a
  // file whose status cannot be read, since its type is then none, not not_found.
  if (std::none_of(files.begin(), files.end(), [&](const fs::path& f) {
        return fs::symlink_status(f, ec).type() != fs::file_type::not_found;
      })) {
    write_err(fmt::format("brenkd service: not installed (no {} in {})\n", kServiceUnitName,
                          paths->unit_dir.string()));
    return 0;
  }
  // Stopping the service ends the daemon and every session it runs.
  if (auto st = manager->call(
          {"disable", "--now", std::string(kSocketUnitName), std::string(kServiceUnitName)});
      !st) {
    return service_failed(st.error());
  }
  // The files go only after the disable has succeeded, so a failure there leaves both in place for
  // another attempt.
  for (const auto& f : files) {
    // For a file that is already gone, remove returns false with ec clear, which is no error.
    if (!fs::remove(f, ec) && ec) {
      return service_failed(fmt::format("remove {}: {}", f.string(), ec.message()));
    }
  }
  if (auto st = manager->call({"daemon-reload"}); !st) return service_failed(st.error());
  write_err(fmt::format("brenkd service: stopped, disabled and removed {} and {} from {}\n",
                        kSocketUnitName, kServiceUnitName, paths->unit_dir.string()));
  return 0;
}

// Queries both units before printing, so a failure on the second gives no partial listing. A unit
// that is not installed still counts as an answer, with status 0.
int service_status() {
  auto manager = UserManager::find();
  if (!manager) return service_failed(manager.error());
  std::string out;
  for (std::string_view unit : {kSocketUnitName, kServiceUnitName}) {
    auto props = manager->show(unit);
    if (!props) return service_failed(props.error());
    out += fmt::format("{:<15} {}\n", unit, unit_state(*props));
  }
  write_out(out);
  return 0;
}

int service_restart() {
  auto manager = UserManager::find();
  if (!manager) return service_failed(manager.error());
  auto props = manager->show(kServiceUnitName);
  if (!props) return service_failed(props.error());
  // Checked first so that the message can name the install command. operator[] yields an empty
  // string for a missing LoadState, which leaves the verdict to systemctl.
  if ((*props)["LoadState"] == "not-found") {
    return service_failed("not installed; run `brenkd service install` first");
  }
  if (auto st = manager->call({"restart", std::string(kServiceUnitName)}); !st) {
    return service_failed(st.error());
  }
  write_err("brenkd service: restarted (the sessions of the previous daemon have ended)\n");
  return 0;
}

}  // namespace

// The path /opt/a b/50%/brenkd goes in as "/opt/a b/50%%/brenkd", quotes included: the space then
// does not split it, and the percent sign is taken literally.
Result<std::string> service_unit_text(const fs::path& exec) {
  const std::string path = exec.string();
  if (path.empty() || path.front() != '/') {
    return fail("{}: the service needs an absolute path to the executable", path);
  }
  std::string quoted = "\"";
  for (char c : path) {
    // As unsigned values, bytes from 0x80 up, as in UTF-8 names, are large; where char is signed
    // they would be negative and be refused as control characters.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      return fail("{}: a path with control characters cannot be named in a unit file",
                  util::quoted(path));
    }
    switch (c) {
      case '\\':
        quoted += "\\\\";
        break;
      case '"':
        quoted += "\\\"";
        break;
      // A specifier otherwise. ("$" needs nothing: the executable's own path
      // is not searched for variables, only the arguments after it.)
      case '%':
        quoted += "%%";
        break;
      default:
        quoted += c;
    }
  }
  quoted += '"';
  std::string text(kServiceUnitTemplate);
  const size_t at = text.find(kExecPlaceholder);
  if (at != std::string::npos) text.replace(at, kExecPlaceholder.size(), quoted);
  return text;
}

std::string_view socket_unit_text() { return kSocketUnit; }

Result<InstallReport> install_service(bool copy, bool start) {
  auto paths = service_paths();
  if (!paths) return fail(paths.error());
  // Everything that can be checked is checked before the first file is
  // written: a missing manager leaves nothing behind.
  auto manager = UserManager::find();
  if (!manager) return fail(manager.error());
  auto self = platform::current_executable();
  if (!self) return fail(self.error());

  InstallReport report;
  report.unit_dir = paths->unit_dir;
  // Without a copy the unit names the running executable where it lies, so moving or deleting that
  // file later breaks the service.
  report.executable = copy ? paths->bin_dir / "brenkd" : *self;
  // Built before copy_self runs, so a path that cannot be written into a unit fails with the disk
  // untouched.
  auto service = service_unit_text(report.executable);
  if (!service) return fail(service.error());

  if (copy) {
    if (auto st = copy_self(*self, report.executable); !st) return fail(st.error());
    report.copied = true;
  }
  if (auto st = make_dirs(paths->unit_dir); !st) return fail(st.error());
  // The socket first: the service requires it.
  if (auto st = write_unit(paths->unit_dir / kSocketUnitName, socket_unit_text()); !st) {
    return fail(st.error());
  }
  if (auto st = write_unit(paths->unit_dir / kServiceUnitName, *service); !st) {
    return fail(st.error());
  }
  // The manager learns of changed unit files by reloading; without this it could act on
  // definitions it loaded earlier.
  if (auto st = manager->call({"daemon-reload"}); !st) return fail(st.error());
  if (start) {
    // Names the socket alone. A daemon that is already running is not restarted here, so it goes
    // on with the executable it was started from.
    if (auto st = manager->call({"enable", "--now", std::string(kSocketUnitName)}); !st) {
      return fail(st.error());
    }
    report.started = true;
  }
  log::main().debug("service units written to {} (ExecStart {})", paths->unit_dir.string(),
                    report.executable.string());
  return report;
}

int service_command(const ServiceArgs& args) {
  switch (args.action) {
    case ServiceAction::Install:
      return service_install(args);
    case ServiceAction::Uninstall:
      return service_uninstall();
    case ServiceAction::Status:
      return service_status();
    case ServiceAction::Restart:
      return service_restart();
  }
  // Reached only when action holds a value that no case names.
  return 1;
}

}  // namespace brenk::cli
