// The brenkd command line end to end: the real executable in a temporary
// home, its exit status, standard output, standard error and state files.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "client_harness.h"
#include "state/identity.h"
#include "support/daemon.h"
#include "support/systemctl_standin.h"
#include "support/temp_dir.h"
#include "util/base64.h"
#include "util/hex.h"

namespace brenk {
namespace {

namespace fs = std::filesystem;
using testing::EnvList;
using testing::RunResult;

// RFC 8032 section 7.1, tests 1 and 2.
constexpr const char* kSeed1 = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
// The public half of kSeed1, and so the endpoint text a node holding that seed must print. The
// legacy key test depends on this pairing.
constexpr const char* kPub1 = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
// Sorts before kPub1 ("3d" against "d7"), though the tests write it after kPub1. That lets the
// listing and saving tests see that the output is sorted and not in file order.
constexpr const char* kPub2 = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
// Curve points with small y (little-endian): both begin with "0".
constexpr const char* kPointY3 = "0300000000000000000000000000000000000000000000000000000000000000";
// Shares just the leading "0" with kPointY3: the prefix "0" matches both and is ambiguous, while
// "03" picks out one.
constexpr const char* kPointY4 = "0400000000000000000000000000000000000000000000000000000000000000";

// The text stops just inside the open parenthesis because what follows depends on the environment:
// the default relay, or the value of BRENK_RELAY_URL. A test appends that URL and the closing
// words itself before it compares the whole output.
const std::string kUsage =
    "usage:\n"
    "  brenkd [--socket <path>] [--relay <url>] [--no-relay] [--insecure-relay] "
    "[--authorized-key <EndpointId>]... [-v|-vv]\n"
    "  brenkd --init [--relay <url>] [--insecure-relay] [--no-service] [--no-copy] [--force] "
    "[-v|-vv]\n"
    "  brenkd service install [--no-start] [--no-copy] | uninstall | status | restart\n"
    "  brenkd [--socket <path>] pair [--window-secs <n>] [-v|-vv]\n"
    "  brenkd [--socket <path>] peers [list [--json] | remove <EndpointId|prefix>...]\n"
    "  brenkd [--socket <path>] terms [list] [--json]\n"
    "  brenkd update [--check] [--force] [--no-restart]\n"
    "  brenkd login | logout [-v|-vv]\n"
    "  brenkd --help | -h\n"
    "  brenkd --version | -V\n"
    "\n"
    "--socket <path>  bind/dial this AF_UNIX socket file instead of\n"
    "                   ~/.brenk/daemon.sock (the daemon's pid lock + session\n"
    "                   state still live under ~/.brenk).\n"
    "  --no-relay       local-only daemon: skip the default relay\n"
    "                   (";

// A file that is missing or cannot be opened reads as an empty string, the same as an empty file.
// Tests for which the difference matters also call fs::exists.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Creates the parents first, so a test can write straight into the state directory of a home that
// does not exist yet. An existing file is truncated, and binary mode keeps the bytes exactly as
// given.
void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// The argument must be valid lower-case hex, since the decoded result is dereferenced without a
// test.
std::string seed_bytes(const char* hex) {
  auto b = util::hex_decode_lower(hex);
  return std::string(b->begin(), b->end());
}

// Derives the endpoint from the key file alone, so a test can compare what brenkd prints with what
// it stored. A failure comes back as text in place of an id: a missing file gives "(key file of 0
// bytes)". Callers can tell the two apart by length, since an id has 64 characters.
std::string endpoint_of_key_file(const fs::path& key) {
  const std::string bytes = read_file(key);
  if (bytes.size() != 32) return "(key file of " + std::to_string(bytes.size()) + " bytes)";
  state::Ed25519Seed seed{};
  std::copy(bytes.begin(), bytes.end(), seed.begin());
  auto id = state::NodeIdentity::from_seed(seed);
  return id ? id->endpoint_text() : id.error();
}

// The form used in the summary and in removal messages: kPub1 becomes d75a9801…f707511a, with the
// single character U+2026. The peers table and its JSON use three ASCII dots instead, so this
// helper does not fit there. An id shorter than 8 characters would make the second substr throw.
std::string short_id(const std::string& id) {
  return id.substr(0, 8) + "\u2026" + id.substr(id.size() - 8);
}

// Gives every test its own temporary tree, with a home and a bin directory in it, and runs brenkd
// against that tree. GoogleTest builds a new object for each test, so no state carries over
// between tests. Within one test it does carry over, which is why loops over cases clear the state
// directory themselves.
class Cli : public ::testing::Test {
 protected:
  // systemctl here is a stand-in that finds no user manager, so that init
  // never reaches the machine's real one.
  Cli() {
    // This comes before the marker file below: an ofstream creates no directories, so bin() has to
    // exist by then.
    testing::write_systemctl_standin(bin(), tmp_.path() / "systemctl.log");
    std::ofstream(bin() / "no-manager") << "";
  }

  fs::path bin() const { return tmp_.path() / "bin"; }
  fs::path home() const { return tmp_.path() / "home"; }
  // This and the paths built on it are computed, not created. A fresh fixture has no state
  // directory, and several tests check that a command has left it that way.
  fs::path state() const { return home() / ".brenk"; }
  fs::path config() const { return state() / "brenkd.json"; }
  fs::path key() const { return state() / "brenkd.key"; }
  fs::path peers() const { return state() / "peers.json"; }

  // Runs brenkd to its end with this fixture's home and the given standard input. The default
  // empty input means end of file at the first read, which prompts must cope with. The timeout
  // bounds a command that hangs; tests about hanging pass a shorter one.
  RunResult run(const std::vector<std::string>& args, const std::string& stdin_text = "",
                EnvList extra = {},
                std::chrono::milliseconds timeout = std::chrono::seconds(60)) const {
    // bin() goes first in PATH so that its systemctl is found before the system's. The rest of
    // PATH stays in place for whatever else brenkd starts.
    EnvList env = {{"HOME", home().string()},
                   {"USERPROFILE", home().string()},
                   {"TMPDIR", tmp_.path().string()},
                   {"BRENK_HEARTBEAT", "0"},
                   // Nothing here may reach a real account service.
                   {"BRENK_API_URL", "http://127.0.0.1:9"},
                   {"NO_COLOR", "1"},
                   {"PATH", bin().string() + ":" + std::string(std::getenv("PATH"))}};
    // The test's own entries go last so that they win over the defaults. The colour test relies on
    // this when it sets NO_COLOR to an empty value after the "1" above.
    env.insert(env.end(), extra.begin(), extra.end());
    // The listed variables are dropped from the inherited environment, because a developer's own
    // settings would change log output, usage text or paths. A test can still set one through
    // extra, as those for BRENK_RELAY_URL and SPDLOG_LEVEL do.
    return testing::run_brenkd(
        args, env, stdin_text,
        {"SPDLOG_LEVEL", "BRENK_RELAY_URL", "BRENK_SOCKET", "XDG_CONFIG_HOME"}, timeout);
  }

  // Builds the four lines that a successful init prints first; the caller appends the account and
  // service lines, which vary with the options. The labels are padded to 20 characters: "brenkd:
  // " is 10, and "relay" with five spaces is 10 more.
  std::string init_summary(std::string_view first, std::string_view relay,
                           const std::string& endpoint, std::string_view identity) const {
    return std::string("brenkd: ") + std::string(first) + " " + config().string() + "\n" +
           "brenkd:   relay     " + std::string(relay) + "\n" + "brenkd:   identity  " +
           short_id(endpoint) + " (" + std::string(identity) + ")\n" + "brenkd:   endpoint  " +
           endpoint + "\n";
  }

  testing::TempDir tmp_;
};

// What the relay row shows when the configuration names no relay.
constexpr const char* kNoRelay = "(none \u2014 local AF_UNIX socket only)";
// Expected whenever init runs through run() without --no-account. Standard input is no terminal
// there, so the e-mail prompt is skipped even when the test types an answer to the overwrite
// question.
constexpr const char* kSkippedNonInteractive =
    "brenkd:   account   skipped (non-interactive); run `brenkd login` to register\n";
// A missing service manager is reported but does not fail init, which still exits 0. With
// --no-service this line is absent.
constexpr const char* kServiceLine =
    "brenkd --init: service not installed: no systemd user manager is running for this user "
    "(Failed to connect to bus: No medium found); run `brenkd --no-relay` yourself instead (or "
    "let `brenk` start it when it needs one)\n";

// A command line that does not parse exits 1, keeps standard output empty and puts the message and
// then the full usage on standard error. Scripts that read standard output therefore never see
// usage text by mistake.
TEST_F(Cli, ParseErrorsPrintTheMessageAndTheWholeUsage) {
  // "rm" is accepted as another name for "remove", and the message uses the main name. The quotes
  // in the "-1" message are part of the expected text.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--bogus"}, "unknown argument: --bogus"},
      {{"--socket"}, "--socket requires a <path> argument"},
      {{"peers", "rm"}, "peers remove requires at least one <EndpointId|prefix>"},
      {{"pair", "--window-secs", "-1"}, "--window-secs: not a number: \"-1\""},
      {{"service", "bogus"},
       "unknown `service` action \"bogus\" (expected: install | uninstall | status | restart)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // kUsage ends inside a parenthesis, so the default relay and the closing words complete it
    // here.
    EXPECT_EQ(r.err, "brenkd: " + c.message + "\n" + kUsage +
                         "https://relay.brenk.dev; override default via BRENK_RELAY_URL)\n");
  }
  // Parsing fails before anything touches the home, so not even an empty state directory may be
  // left behind.
  EXPECT_FALSE(fs::exists(state()));

  // The spaces around the URL are deliberate: the usage must show the value trimmed. --no-account
  // also covers an option that is known but not allowed without --init.
  RunResult r = run({"--no-account"}, "", {{"BRENK_RELAY_URL", "  https://relay.test:8443 "}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "brenkd: --no-account is only meaningful with --init\n" + kUsage +
                       "https://relay.test:8443; override default via BRENK_RELAY_URL)\n");
}

// The version flag is found before the grammar is applied. It wins even where another option would
// take it as its value, as in "--socket -V", and after an argument that is an error by itself.
TEST_F(Cli, VersionWinsFromAnyPlaceAndArgumentsMustBeUnicode) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"-V"},
                                                                {"--relay", "--version"},
                                                                {"peers", "remove", "-V"},
                                                                {"--bogus", "-V"},
                                                                {"--socket", "-V"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    RunResult r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "brenkd 0.1.14\n");
    EXPECT_EQ(r.err, "");
  }
  // The Unicode check comes earlier still, so -V does not win here. Arguments are counted from 1
  // after the program name, which makes the bad one number 2, and the lone byte 0xff is shown as
  // U+FFFD, the bytes ef bf bd.
  RunResult r = run({"-V", "bad\xff"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "brenkd: argument 2 is not valid Unicode: \"bad\xef\xbf\xbd\"\n");
  EXPECT_FALSE(fs::exists(state()));
}

TEST_F(Cli, WhatThisBuildLacksIsSaidInOneLine) {
  // Shared by two cases: serving with no arguments, and serving with an explicit relay.
  const std::string overlay =
      "brenkd: this build has no peer-to-peer overlay, so it cannot use a relay; run `brenkd "
      "--no-relay` for a local-only daemon\n";
  // These arguments all pass the parser, so the error comes from the command itself and carries no
  // usage text. "+5" shows that a leading plus sign is a valid number, and "k" shows that an
  // authorized key is not checked before the overlay is found missing.
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"pair", "--window-secs", "+5"},
       "brenkd pair: this build has no peer-to-peer overlay; use `brenkd peers` to manage the "
       "allowlist\n"},
      {{"update", "--dry-run"},
       "brenkd update: this build has no release channel; update brenkd the way it was installed "
       "(its package, or a new build)\n"},
      {{}, overlay},
      {{"--relay", "https://relay.test", "--authorized-key", "k"}, overlay},
  };
  // Exact equality on standard error is what proves the single line: any usage text or second
  // message would fail it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.line);
  }
  // The grammar is still checked first.
  RunResult r = run({"pair", "--window-secs", "0"});
  // Zero is a number but below the minimum, so it gets a parse error with the usage, where "+5"
  // above got as far as the command.
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("brenkd: --window-secs must be >= 1\nusage:\n")) << r.err;
  EXPECT_FALSE(fs::exists(config()));
}

// Help that was asked for is a result, not an error: exit 0, the text on standard output, and no
// "brenkd: " message before it. The flag also works after another option or inside a subcommand.
TEST_F(Cli, HelpPrintsTheUsageOnStandardOutput) {
  const std::string usage =
      kUsage + "https://relay.brenk.dev; override default via BRENK_RELAY_URL)\n";
  for (const auto& args : std::vector<std::vector<std::string>>{{"--help"},
                                                                {"-h"},
                                                                {"-v", "--help"},
                                                                {"service", "install", "-h"},
                                                                {"terms", "--help"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    RunResult r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, usage);
    EXPECT_EQ(r.err, "");
  }
  // Where the grammar gives "-h" a meaning, that meaning stands: here it is
  // the relay's URL, and serving without --no-relay says what it says.
  RunResult r = run({"--relay", "-h"});
  // Unlike -V, the help flag gives way when an option needs a value.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("brenkd: this build has no peer-to-peer overlay")) << r.err;
}

// Takes the listing through three stages: no daemon, a daemon without sessions, and a daemon with
// one live session. The last is checked both as a table and as JSON.
TEST_F(Cli, TermsListsTheDaemonsSessions) {
  // run() uses the fixture's home, where nothing listens. The daemon started below is reached
  // through daemon.run instead.
  RunResult r = run({"terms"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "brenkd terms: no daemon is running (nothing answers at " +
                       (state() / "daemon.sock").string() + ")\n");

  testing::Daemon daemon;
  r = daemon.run({"terms", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The notice goes to standard error, so a script reading the table gets empty output rather than
  // a sentence.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "brenkd terms: no sessions\n");

  // The session is created over the daemon's socket as a client would do it, since the command
  // line has no command that spawns one.
  auto client = daemon.connect();
  client.hello();
  const std::string uuid = "0190a5c4-3b1e-7c2d-8e4f-5a6b7c8d9e0f";
  // The sleep keeps the command running while both listings are taken, so the session is still
  // alive in each. The echo gives it some output first.
  client.send_json(2, {{"id", 2},
                       {"op", "spawn"},
                       {"uuid", uuid},
                       {"kind", "shell"},
                       {"cols", 80},
                       {"rows", 24},
                       {"execCmd", "echo terms-test-output; sleep 30\n"}});
  // The listing must wait for this frame; asking earlier could find the session not yet there.
  auto spawned = client.recv_until([](const wire::Frame& f) { return f.tag == 129; });
  ASSERT_TRUE(spawned.has_value()) << daemon.stderr_text();

  r = daemon.run({"terms"});
  ASSERT_EQ(r.status, 0) << r.err;
  // One session must give exactly two lines: the header and its row. The third getline has to
  // fail.
  std::istringstream lines(r.out);
  std::string header, row, extra;
  std::getline(lines, header);
  std::getline(lines, row);
  EXPECT_FALSE(std::getline(lines, extra)) << r.out;
  // Column widths may vary with the values, so the patterns allow any run of spaces between
  // columns. regex_match covers the whole line, so trailing blanks would fail too.
  EXPECT_TRUE(std::regex_match(header, std::regex("ID +KIND +PID +ALIVE +OUTPUT +AGE +CPU% +MEM")))
      << header;
  // The ID column holds the first 8 characters of the uuid. CPU and memory may be "-", since a
  // figure need not be available when the row is printed.
  EXPECT_TRUE(std::regex_match(
      row, std::regex("0190a5c4 +shell +[0-9]+ +yes +[0-9]+ +[0-9]+s +([0-9.]+|-) +([0-9.]+M|-)")))
      << row;

  // "ls" stands for "list" and may follow the flag.
  r = daemon.run({"terms", "--json", "ls"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The false argument turns parse exceptions off: bad JSON yields a discarded value, which fails
  // the is_object check below with the raw output in the message.
  auto doc = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << r.out;
  EXPECT_EQ(doc.size(), 1u) << r.out;
  // This must stop the test on failure, because the next lines index the first element.
  ASSERT_EQ(doc["sessions"].size(), 1u) << r.out;
  const auto& s = doc["sessions"][0];
  EXPECT_EQ(s["uuid"], uuid);
  EXPECT_EQ(s["kind"], "shell");
  EXPECT_EQ(s["alive"], true);
  EXPECT_TRUE(s["shellPid"].is_number()) << s;
  EXPECT_TRUE(s["totalWritten"].is_number()) << s;
}

// A daemon that takes the connection and never answers (wedged, stopped in a
// debugger) must not hang the listing: it gives up with a clear error.
TEST_F(Cli, TermsGivesUpOnADaemonThatNeverAnswers) {
  // The mode is set explicitly so that the umask cannot make the directory one that brenkd would
  // first have to tighten.
  fs::create_directories(state());
  fs::permissions(state(), fs::perms::owner_all);
  const fs::path sock = state() / "daemon.sock";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Strictly less, because strcpy also writes the terminating zero. A very long temporary path
  // fails here with a clear message instead of overrunning sun_path.
  ASSERT_LT(sock.string().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sock.c_str());
  // Listening is enough: the kernel completes the connection, nobody reads.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  // The 300 ms deadline is what is tested. The 20 s limit is only the backstop that ends the run
  // if the command ignores the deadline.
  RunResult r = run({"terms"}, "", {{"BRENK_TERMS_DEADLINE_MS", "300"}}, std::chrono::seconds(20));
  ::close(fd);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The deadline is given in milliseconds and reported in seconds: 300 becomes 0.3.
  EXPECT_EQ(r.err, "brenkd terms: the daemon did not answer within 0.3 s\n");
}

// A configuration that does not parse stops serving with or without --no-relay. In the run without
// the flag the file's error is reported in place of the missing overlay, so the configuration is
// read first.
TEST_F(Cli, ServeWithoutNoRelayNeedsTheOverlay) {
  // The error points at the brace after the comma: {\"relay\": \"x\", takes 14 characters, so the
  // brace is column 15.
  write_file(config(), "{\"relay\": \"x\",}");
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"--no-relay"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    RunResult r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "brenkd: " + config().string() + ": trailing comma at line 1 column 15\n");
  }
  // The broken file is left for the user to repair, byte for byte.
  EXPECT_EQ(read_file(config()), "{\"relay\": \"x\",}");
}

// Follows one node through its first init, a refused second one and a series of typed answers. The
// endpoint read after the first init must hold throughout, because overwriting the configuration
// keeps the key.
TEST_F(Cli, InitCreatesTheNodeAndAsksBeforeOverwriting) {
  RunResult r = run({"--init"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string endpoint = endpoint_of_key_file(key());
  // 32 key bytes make 64 hex digits. Any other length is the helper's failure text, and the
  // comparisons below would then be meaningless.
  ASSERT_EQ(endpoint.size(), 64u) << endpoint;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, init_summary("initialized", kNoRelay, endpoint, "new") + kSkippedNonInteractive +
                       kServiceLine);
  // With no relay chosen the member is left out altogether, not written as null or an empty
  // string.
  EXPECT_EQ(read_file(config()), "{\n  \"insecureRelay\": false\n}\n");
  struct stat st {};
  ASSERT_EQ(::stat(key().c_str(), &st), 0);
  // Both files must be readable and writable by the owner alone: the first holds the node's
  // private key, the second can hold the account token.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(config().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Every value of the summary starts in the 21st column.
  std::istringstream lines(r.err);
  std::string line;
  // Skips the first line, which names the file and has no label column.
  std::getline(lines, line);
  for (int i = 0; i < 3 && std::getline(lines, line); ++i) {
    // Guards the indexing below. Index 19 is the 20th column, the last blank of the padding, and
    // index 20 is where the value begins.
    ASSERT_GT(line.size(), 21u);
    EXPECT_EQ(line.substr(0, 10), "brenkd:   ");
    EXPECT_EQ(line[19], ' ') << line;
    EXPECT_NE(line[20], ' ') << line;
  }

  // A second init at end of input asks, declines and touches nothing.
  const std::string config_before = read_file(config());
  const std::string key_before = read_file(key());
  // --relay is given so that a change would show: had init applied it before asking, the file
  // comparison below would fail. Declining is a normal outcome, hence exit 0.
  r = run({"--init", "--relay", "https://never"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "brenkd --init: " + config().string() +
                       ": already exists. Overwrite? (node identity is kept) [y/N] "
                       "(no input \u2014 pass --force to overwrite non-interactively)\n"
                       "brenkd --init: aborted \u2014 " +
                       config().string() + " left unchanged\n");
  EXPECT_EQ(read_file(config()), config_before);
  EXPECT_EQ(read_file(key()), key_before);

  // Surrounding white space and case are ignored, and the answer must then be "y" or "yes" in
  // full. "YES" has no newline, so a last line cut off by end of input still counts. "ye" and "y
  // es" show that neither a prefix nor inner spaces are accepted.
  struct Answer {
    const char* typed;
    bool accepted;
  } answers[] = {{"Y\n", true},  {"  yes  \n", true}, {"YES", true},    {"ye\n", false},
                 {"n\n", false}, {"\n", false},       {"y es\n", false}};
  for (const auto& a : answers) {
    SCOPED_TRACE(::testing::PrintToString(std::string(a.typed)));
    // An accepted answer rewrites the configuration, a refused one leaves it, so the file exists
    // for the next round either way and the question is asked again.
    r = run({"--init", "--no-service"}, a.typed);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string prompt = "brenkd --init: " + config().string() +
                               ": already exists. Overwrite? (node identity is kept) [y/N] ";
    if (a.accepted) {
      // The prompt has no newline of its own. Since typed input is not echoed through a pipe, the
      // summary follows on the same line.
      EXPECT_EQ(r.err, prompt + init_summary("re-initialized", kNoRelay, endpoint, "preserved") +
                           kSkippedNonInteractive +
                           "\nNext: install the service (`brenkd service install`) or run "
                           "`brenkd` directly, then `brenkd pair`.\n");
    } else {
      EXPECT_EQ(r.err, prompt + "brenkd --init: aborted \u2014 " + config().string() +
                           " left unchanged\n");
    }
  }
  EXPECT_EQ(read_file(key()), key_before);
}

// Init asks for an address only when it talks to a terminal, so this test uses a pseudo-terminal
// in place of run().
TEST_F(Cli, InitSaysWhatTheAccountAddressIsForBeforeAsking) {
  testing::PtyProcess init({testing::brenkd_path(), "--init", "--no-service"},
                           {{"HOME", home().string()},
                            {"TMPDIR", tmp_.path().string()},
                            {"BRENK_HEARTBEAT", "0"},
                            {"BRENK_API_URL", "http://127.0.0.1:9"},
                            {"NO_COLOR", "1"}});
  ASSERT_TRUE(init.wait_for("Account email: ")) << init.output();
  const std::string& out = init.output();
  // The terminal turns each newline into "\r\n", hence the ending of the expected text.
  const size_t why = out.find(
      "brenkd:   account   the e-mail address names your account: a one-time sign-in code is "
      "sent there, and this node is registered to that account (--no-account skips this)\r\n");
  ASSERT_NE(why, std::string::npos) << out;
  EXPECT_LT(why, out.find("Account email: "));
  // Byte 0x04 is Ctrl-D, which a terminal in its usual line mode turns into end of input.
  init.write("\x04");  // no address: the account step gives up, init still succeeds
  // The comparison with an optional also fails when there is no exit status, so a process that did
  // not end normally does not pass as 0.
  EXPECT_EQ(init.wait_exit(), std::optional<int>(0)) << init.output();
}

// Three re-inits in a row, each starting from the file the one before it left. The relay and its
// flag change with the options, while the token and the entitlement must survive all three.
TEST_F(Cli, InitAppliesRelayOptionsAndKeepsTheAccountMembers) {
  // The first init is there to create the key, so the later summaries can be checked for the same
  // endpoint.
  ASSERT_EQ(run({"--init"}).status, 0);
  const std::string endpoint = endpoint_of_key_file(key());
  // Written in an order and layout that brenkd does not use itself, with one member it does not
  // know, to show what a rewrite normalises.
  write_file(config(),
             "{\"token\": \"tok\", \"entitlement\": {\"plan\": \"pro\", \"a\": [1, null]},"
             " \"unknown\": 1, \"relay\": \"https://stored\", \"insecureRelay\": true}");

  // --relay replaces the relay and, without --insecure-relay, clears the flag.
  RunResult r = run({"--init", "--force", "--relay", "https://new.example", "--no-account"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, init_summary("re-initialized", "https://new.example", endpoint, "preserved") +
                       "brenkd:   account   skipped (--no-account); run `brenkd login` to "
                       "register\n" +
                       kServiceLine);
  // The rewrite drops "unknown", puts the members in a fixed order and indents by two spaces.
  // Inside the entitlement the values are kept, null included, but the names come out sorted: "a"
  // before "plan".
  EXPECT_EQ(read_file(config()),
            "{\n"
            "  \"relay\": \"https://new.example\",\n"
            "  \"insecureRelay\": false,\n"
            "  \"token\": \"tok\",\n"
            "  \"entitlement\": {\n"
            "    \"a\": [\n"
            "      1,\n"
            "      null\n"
            "    ],\n"
            "    \"plan\": \"pro\"\n"
            "  }\n"
            "}\n");

  // --insecure-relay alone sets the flag and keeps the stored relay.
  r = run({"--init", "-y", "--insecure-relay"});
  // The -y above, like --yes further down, does the work of --force: the input is empty, so
  // without it init would have declined.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("brenkd:   relay     https://new.example  (insecure TLS \u2014 dev only)\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(read_file(config()).find("\"insecureRelay\": true,\n"), std::string::npos);

  // Both together.
  r = run({"--init", "--yes", "--relay", "https://both", "--insecure-relay"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The token is still there after the third rewrite.
  EXPECT_TRUE(read_file(config()).starts_with(
      "{\n  \"relay\": \"https://both\",\n  \"insecureRelay\": true,\n  \"token\": \"tok\",\n"));
}

// An older layout kept the seed in the configuration as base64. Init must take it over as the same
// identity, write it to the key file as raw bytes and remove it from the configuration.
TEST_F(Cli, InitMovesTheLegacyNodeKeyIntoTheKeyFile) {
  auto seed = util::hex_decode_lower(kSeed1);
  // The stored value has two leading spaces and, through the JSON escape, a trailing newline. Both
  // must be trimmed before decoding. No key file exists yet, so the identity can come from nowhere
  // else.
  write_file(config(),
             "{\"nodeKey\": \"  " + util::base64_encode(*seed) + "\\n\", \"token\": \"t\"}");
  RunResult r = run({"--init", "--force", "--no-account"});
  ASSERT_EQ(r.status, 0) << r.err;
  // "preserved" together with kPub1 shows that the seed was adopted; a newly generated key would
  // give another endpoint and say "new".
  EXPECT_TRUE(r.err.starts_with(init_summary("re-initialized", kNoRelay, kPub1, "preserved")))
      << r.err;
  EXPECT_EQ(read_file(key()), seed_bytes(kSeed1));
  // nodeKey must be gone, so that the private key is held in one place, while the token stays.
  EXPECT_EQ(read_file(config()), "{\n  \"insecureRelay\": false,\n  \"token\": \"t\"\n}\n");
}

// Every case runs with --force, which permits overwriting a valid configuration but not replacing
// files that cannot be understood. Overwriting a damaged key would silently give the node a new
// identity.
TEST_F(Cli, BadStateFilesStopInitAndAreNeverRewritten) {
  // The placeholders {key} and {config} in want are replaced by the real paths in the loop.
  // Columns count from 1 and point at the end of the offending token: in the wrong type case "no"
  // with its quotes fills columns 19 to 22. In the legacy cases a space inside the base64 is an
  // error, unlike one around it, and "AAAA" decodes to 3 bytes, not 32.
  struct Case {
    const char* name;
    std::string config_text;  // empty: no file
    std::string key_text;     // empty: no file
    std::string want;         // after "brenkd --init: "
  } cases[] = {
      {"truncated key", "{}", std::string(31, 'k'), "{key}: expected 32 key bytes"},
      {"long key", "", std::string(33, 'k'), "{key}: expected 32 key bytes"},
      {"garbage json", "garbage", "", "{config}: expected value at line 1 column 1"},
      {"wrong type", "{\"insecureRelay\": \"no\"}", "",
       "{config}: invalid type: string \"no\", expected a boolean at line 1 column 22"},
      {"duplicate key", "{\"token\": \"a\",\n \"token\": \"b\"}", "",
       "{config}: duplicate field `token` at line 2 column 8"},
      {"byte-order mark", "\xef\xbb\xbf{}", "", "{config}: expected value at line 1 column 1"},
      {"bad legacy key", "{\"nodeKey\": \"AAAA AAAA\"}", "",
       "brenkd.json nodeKey: invalid base64: Invalid symbol 32, offset 4."},
      {"short legacy key", "{\"nodeKey\": \"AAAA\"}", "",
       "brenkd.json nodeKey: expected 32 key bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before left, so that an empty text really means no file.
    fs::remove_all(state());
    if (!c.config_text.empty()) write_file(config(), c.config_text);
    if (!c.key_text.empty()) write_file(key(), c.key_text);
    std::string want = c.want;
    // The lengths 5 and 8 are those of "{key}" and "{config}"; a renamed placeholder needs its
    // length changed too.
    if (auto p = want.find("{key}"); p != std::string::npos) want.replace(p, 5, key().string());
    if (auto p = want.find("{config}"); p != std::string::npos) {
      want.replace(p, 8, config().string());
    }
    RunResult r = run({"--init", "--force"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "brenkd --init: " + want + "\n");
    // Checks both directions: an existing file is still there, and an absent one was not created
    // by the failed init. With a bad configuration, for instance, no new key may appear.
    EXPECT_EQ(fs::exists(config()), !c.config_text.empty());
    if (!c.config_text.empty()) {
      EXPECT_EQ(read_file(config()), c.config_text);
    }
    EXPECT_EQ(fs::exists(key()), !c.key_text.empty());
    if (!c.key_text.empty()) {
      EXPECT_EQ(read_file(key()), c.key_text);
    }
  }
}

TEST_F(Cli, WithoutAProfileDirectoryEveryCommandSaysSo) {
  // An empty or relative value is no profile directory: it would put the
  // state at "/.brenk" or below whatever directory the command ran in.
  const struct {
    const char* name;
    EnvList env;
    std::vector<std::string> unset;
  } profiles[] = {
      {"neither set", {}, {"HOME", "USERPROFILE"}},
      {"empty HOME", {{"HOME", ""}}, {"USERPROFILE"}},
      {"relative HOME", {{"HOME", "home"}}, {"USERPROFILE"}},
      {"both empty", {{"HOME", ""}, {"USERPROFILE", ""}}, {}},
      {"relative profile, no HOME", {{"USERPROFILE", "."}}, {"HOME"}},
  };
  // The error has the prefix of the command that failed. Both service actions report under plain
  // "brenkd service".
  const struct {
    std::vector<std::string> args;
    const char* want;
  } commands[] = {
      {{"--init", "--no-account"}, "brenkd --init: HOME is not set\n"},
      {{"--no-relay"}, "brenkd: HOME is not set\n"},
      {{"peers"}, "brenkd peers: HOME is not set\n"},
      {{"logout"}, "brenkd logout: HOME is not set\n"},
      {{"terms"}, "brenkd terms: HOME is not set\n"},
      {{"service", "install"}, "brenkd service: HOME is not set\n"},
      {{"service", "uninstall"}, "brenkd service: HOME is not set\n"},
  };
  // Every profile is combined with every command, 5 times 7 runs, so a command that looks up the
  // directory in its own way would be noticed.
  for (const auto& p : profiles) {
    for (const auto& c : commands) {
      SCOPED_TRACE(std::string(p.name) + ": " + c.want);
      EnvList env = p.env;
      env.emplace_back("BRENK_HEARTBEAT", "0");
      env.emplace_back("BRENK_API_URL", "http://127.0.0.1:9");
      std::vector<std::string> unset = p.unset;
      unset.insert(unset.end(), {"SPDLOG_LEVEL", "BRENK_SOCKET"});
      // Calls the harness directly because run() would set HOME and USERPROFILE. The fixture's
      // bin() is therefore not on PATH, and the service commands have to stop before they need
      // systemctl.
      RunResult r = testing::run_brenkd(c.args, env, "", unset, std::chrono::seconds(20));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.want);
    }
  }
}

// The commands that use the state directory, with the prefix of their errors.
struct StateCommand {
  // Init carries --force and --no-account so that neither the overwrite question nor the account
  // step gets in the way of the error under test.
  std::vector<std::string> args;
  // Everything that comes before the path in the message; serving has no subcommand name to show.
  const char* prefix;
};
const StateCommand kStateCommands[] = {
    {{"--no-relay"}, "brenkd: "},    {{"--init", "--force", "--no-account"}, "brenkd --init: "},
    {{"peers"}, "brenkd peers: "},   {{"login"}, "brenkd login: "},
    {{"logout"}, "brenkd logout: "},
};

// As ssh treats ~/.ssh: a state directory that another user owns, or that
// is a symbolic link (whoever owns its target), could have its files or its
// socket replaced by someone else, so nothing uses it.
TEST_F(Cli, StateDirectoryNotOwnedByTheUserIsRefused) {
  // Skipped, not failed, for ordinary users, because chown to another uid is refused to them.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory to another user";
  const fs::path elsewhere = tmp_.path() / "elsewhere";
  const struct {
    const char* name;
    // A function rather than a one-time setup, since the tree is torn down and rebuilt for every
    // command.
    std::function<void()> make;
    std::string why;
  } states[] = {
      {"owned by another user",
       [&] {
         fs::create_directories(state());
         // A failed ASSERT here returns from the lambda only; the test goes on and records the
         // failure.
         ASSERT_EQ(::chown(state().c_str(), 65534, 65534), 0);
         ::chmod(state().c_str(), 0700);
       },
       ": state directory owned by uid 65534, not by this user (uid 0)"},
      {"link to another user's directory",
       [&] {
         fs::create_directories(elsewhere);
         ASSERT_EQ(::chown(elsewhere.c_str(), 65534, 65534), 0);
         // A symbolic link needs an existing parent, and home() was removed just before this runs.
         fs::create_directories(home());
         fs::create_directory_symlink(elsewhere, state());
       },
       ": state directory is a symbolic link; it must be a directory of this user"},
      {"link to the user's own directory",
       [&] {
         // Here the target belongs to the right user and is owner-only, so the link itself is the
         // one thing left to refuse.
         fs::create_directories(elsewhere);
         ::chmod(elsewhere.c_str(), 0700);
         fs::create_directories(home());
         fs::create_directory_symlink(elsewhere, state());
       },
       ": state directory is a symbolic link; it must be a directory of this user"},
  };
  for (const auto& st : states) {
    for (const auto& c : kStateCommands) {
      SCOPED_TRACE(std::string(st.name) + ": " + c.prefix);
      fs::remove_all(home());
      // Removing the home deletes the link but not what it points to, so the target is cleared
      // separately.
      fs::remove_all(elsewhere);
      st.make();
      RunResult r = run(c.args, "", {}, std::chrono::seconds(20));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.prefix + state().string() + st.why + "\n");
      // Nothing was created in it: no configuration, key, lock or socket.
      std::error_code ec;
      // For a link the place to look is its target, where a file would have landed. If the
      // directory cannot be read, is_empty returns false and the check fails, so an error does not
      // count as empty.
      EXPECT_TRUE(fs::is_empty(fs::is_symlink(state()) ? elsewhere : state(), ec));
    }
  }
}

// A state directory of the user that group or others may enter is tightened
// to owner-only before anything in it is used.
TEST_F(Cli, TooOpenStateDirectoryIsTightened) {
  // Exit statuses are not checked in this loop: login, for one, has no account service to reach.
  // What counts is the mode afterwards, whatever the command's own result.
  for (const auto& c : kStateCommands) {
    if (c.args.front() == "--no-relay") continue;  // a daemon keeps serving: below
    SCOPED_TRACE(c.prefix);
    fs::remove_all(home());
    fs::create_directories(state());
    // A separate chmod, because the umask would take bits away from a mode given at creation.
    ASSERT_EQ(::chmod(state().c_str(), 0777), 0);
    run(c.args);
    struct stat st {};
    ASSERT_EQ(::lstat(state().c_str(), &st), 0);
    // The mask 07777 takes in the set-id and sticky bits as well, so the mode must be exactly
    // 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }

  fs::remove_all(home());
  fs::create_directories(state());
  ASSERT_EQ(::chmod(state().c_str(), 0755), 0);
  testing::Daemon::Options opts;
  // Points the daemon at the fixture's home, whose directory was just opened up. The socket lies
  // outside it, so tightening cannot depend on where the socket is bound.
  opts.env = {{"HOME", home().string()},
              {"USERPROFILE", home().string()},
              {"BRENK_SOCKET", (tmp_.path() / "d.sock").string()}};
  testing::Daemon daemon(opts);
  // The mode is read only once the daemon listens, since before that it may not have reached the
  // directory yet.
  ASSERT_TRUE(daemon.wait_listening());
  struct stat st {};
  ASSERT_EQ(::lstat(state().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// A state file replaced by an endless device or grown far beyond what the
// node ever writes is refused after a bounded read, naming the file; it is
// left as it is.
TEST_F(Cli, StateFilesAreReadThroughACap) {
  // 1048576 spaces and two brackets make 1048578 bytes, two over the cap. The content is valid
  // JSON, so size is the one possible reason for refusing it.
  const std::string big_config = "{" + std::string(1 << 20, ' ') + "}";
  const std::string big_peers = "[" + std::string(1 << 20, ' ') + "]";
  const std::string too_large = ": larger than 1048576 bytes";
  const struct {
    std::vector<std::string> args;
    const char* prefix;
    const char* file;     // in the state directory
    // A link to /dev/zero has no end and no useful size, so a check of the file size before
    // reading would not catch it; the read itself has to stop.
    std::string content;  // empty: a link to /dev/zero
    std::string why;
  } cases[] = {
      {{"--no-relay"}, "brenkd: ", "brenkd.json", "", too_large},
      {{"--no-relay"}, "brenkd: ", "brenkd.json", big_config, too_large},
      {{"--init", "--force", "--no-account"}, "brenkd --init: ", "brenkd.json", "", too_large},
      {{"--init", "--force", "--no-account"},
       "brenkd --init: ",
       "brenkd.key",
       "",
       ": expected 32 key bytes"},
      {{"--init", "--force", "--no-account"},
       "brenkd --init: ",
       "brenkd.json",
       big_config,
       too_large},
      {{"peers"}, "brenkd peers: ", "peers.json", "", too_large},
      {{"peers"}, "brenkd peers: ", "peers.json", big_peers, too_large},
      {{"login"}, "brenkd login: ", "brenkd.key", "", ": expected 32 key bytes"},
      {{"logout"}, "brenkd logout: ", "brenkd.json", "", too_large},
  };
  // The key file reports its own error: it must hold exactly 32 bytes, so anything longer is the
  // wrong length before any large cap matters.
  for (const auto& c : cases) {
    const fs::path file = state() / c.file;
    SCOPED_TRACE(c.prefix + file.filename().string() + (c.content.empty() ? " -> /dev/zero" : ""));
    fs::remove_all(state());
    fs::create_directories(state());
    if (c.content.empty()) {
      fs::create_symlink("/dev/zero", file);
    } else {
      write_file(file, c.content);
    }
    // A read without a bound would never finish on /dev/zero, and the shorter timeout turns that
    // into a failure within 20 s.
    RunResult r = run(c.args, "", {}, std::chrono::seconds(20));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.prefix + file.string() + c.why + "\n");
    if (c.content.empty()) {
      // The link is tested for but not read, because read_file would itself never return from
      // /dev/zero.
      EXPECT_TRUE(fs::is_symlink(file));
    } else {
      EXPECT_EQ(read_file(file), c.content);
    }
  }
}

// Goes from no file, through the notice and an empty JSON list, to a file with two peers and no
// daemon running, so the live columns hold placeholders.
TEST_F(Cli, PeersListsTheAllowlist) {
  // No file: the notice, nothing created.
  RunResult r = run({"peers"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "brenkd: no authorized peers (" + peers().string() +
                       ")\nPair an app with `brenkd pair` to authorize one.\n");
  EXPECT_FALSE(fs::exists(peers()));
  r = run({"peers", "--json"});
  EXPECT_EQ(r.status, 0);
  // JSON output stays valid with nothing to list: an empty array and no notice in its place.
  EXPECT_EQ(r.out, "[]\n");
  EXPECT_FALSE(fs::exists(state()));

  // Three entries, but two peers: kPub1 is there twice and kPub2 has a leading space. Trimming and
  // removing duplicates must give the count of 2 below.
  write_file(peers(), std::string("[\"") + kPub1 + "\", \" " + kPub2 + "\", \"" + kPub1 + "\"]");
  r = run({"peers", "ls"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "brenkd: 2 authorized peer(s); daemon not reachable \u2014 live status unknown   (" +
                peers().string() + ")\n");
  // The rows are sorted by id, not in file order. Without a daemon the state is "unknown", and the
  // fields that need a live connection show a dash.
  EXPECT_EQ(r.out,
            "PEER                   STATE     TYPE        RTT  DIRECT (ip:port)       RELAY\n"
            "3d4017c3...2af4660c    unknown   none          \u2014  \u2014"
            "                      \u2014\n"
            "d75a9801...f707511a    unknown   none          \u2014  \u2014"
            "                      \u2014\n");
  r = run({"peers", "list", "--json"});
  EXPECT_EQ(r.status, 0);
  // In JSON mode the note about the unreachable daemon is left out; the "unknown" state in each
  // object carries that information.
  EXPECT_EQ(r.err, "");
  // Builds the expected object for one peer. The ids have 64 characters, so substr(56) is the last
  // 8. Values that are not known are null, not missing, so a reader finds the same members in
  // every object.
  auto row = [](const char* id) {
    std::string s(id);
    return "  {\n    \"id\": \"" + s + "\",\n    \"idShort\": \"" + s.substr(0, 8) + "..." +
           s.substr(56) +
           "\",\n    \"authorized\": true,\n    \"state\": \"unknown\",\n    \"connType\": "
           "\"none\",\n    \"rttMs\": null,\n    \"ip\": null,\n    \"port\": null,\n    "
           "\"relayUrl\": null\n  }";
  };
  EXPECT_EQ(r.out, "[\n" + row(kPub2) + ",\n" + row(kPub1) + "\n]\n");
}

// Removal handles each argument separately: those that name exactly one peer are applied and
// saved, the others are reported and make the exit status 1.
TEST_F(Cli, PeersRemoveByUniquePrefixAndSavesOnce) {
  // Written in the same compact form that brenkd uses when saving, but not in sorted order, so a
  // needless rewrite would still show.
  const std::string all = std::string("[\"") + kPub1 + "\",\"" + kPub2 + "\",\"" + kPointY3 +
                          "\",\"" + kPointY4 + "\"]";
  write_file(peers(), all);

  // Matching is case-sensitive: the full id in capitals matches nothing, although it denotes the
  // same bytes.
  std::string upper = kPub1;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Ambiguous, upper case and unmatched prefixes remove nothing and leave the
  // file as it was.
  RunResult r = run({"peers", "rm", "0", upper, "ff"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // "0" fits both small curve points, and the message counts them. There is no line about
  // remaining peers, since nothing was removed or saved.
  EXPECT_EQ(r.err,
            "  0 is ambiguous (2 peers) \u2014 use a longer prefix or the full id\n"
            "  no peer matches " +
                upper +
                "\n"
                "  no peer matches ff\n"
                "brenkd peers: some peers were not removed (see above)\n");
  EXPECT_EQ(read_file(peers()), all);

  // One good prefix (with spaces), the same prefix again, one unmatched: the
  // good one is saved, the others reported, exit 1.
  r = run({"peers", "remove", " d75a ", "d75a", "03"});
  EXPECT_EQ(r.status, 1);
  // The unmatched repeat is reported before the removals, although it stands between them on the
  // command line. Each argument sees the effect of the ones before it, so the second "d75a" finds
  // nothing. Four peers less two leaves 2.
  EXPECT_EQ(r.err, std::string("  no peer matches d75a\n") + "brenkd: removed " + short_id(kPub1) +
                       " (" + kPub1 + ")\n" + "brenkd: removed " + short_id(kPointY3) + " (" +
                       kPointY3 + ")\n" +
                       "brenkd: 2 peer(s) remain. Restart brenkd for the change to take effect "
                       "on a running daemon.\n" +
                       "brenkd peers: some peers were not removed (see above)\n");
  // The saved list is compact and sorted, so "04" now comes before "3d".
  EXPECT_EQ(read_file(peers()), std::string("[\"") + kPointY4 + "\",\"" + kPub2 + "\"]");

  // Removing the rest by full id leaves "[]" and exits 0.
  r = run({"peers", "delete", kPointY4, kPub2});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.ends_with(
      "brenkd: 0 peer(s) remain. Restart brenkd for the change to take effect on a running "
      "daemon.\n"))
      << r.err;
  // The emptied list is written as an empty array; the file is not deleted.
  EXPECT_EQ(read_file(peers()), "[]");
}

// One bad entry fails the whole list, where skipping it would hide a damaged allowlist. Removal is
// refused as well, since saving would drop the entry without a word.
TEST_F(Cli, PeersWithAnInvalidFileFailWithoutWriting) {
  const std::string bad = std::string("[\"") + kPub1 + "\", \"zz\"]";
  write_file(peers(), bad);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"peers"}, {"peers", "--json"}, {"peers", "rm", "d75a"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    RunResult r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The error quotes the entry itself: two characters where an id has 64.
    EXPECT_EQ(r.err, "brenkd peers: invalid authorized peer \"zz\": invalid length\n");
    EXPECT_EQ(read_file(peers()), bad);
  }
  // Valid JSON of the wrong shape, an object in place of an array, is an error and not an empty
  // list.
  write_file(peers(), "{\"a\": 1}");
  RunResult r = run({"peers"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "brenkd peers: invalid type: map, expected a sequence at line 1 column 1\n");
}

TEST_F(Cli, VerboseRunsLogInTheDocumentedLayout) {
  // The level is padded on the left to five characters, so " INFO" and " WARN" carry a leading
  // space. The time is in UTC with six decimals.
  const std::regex line_re(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) (brenkd|brenk_daemon|brenkd::account): .*)");
  // Keeps the log lines and drops the command's ordinary output, which shares standard error. A
  // line with colour codes does not match the pattern, so this works for uncoloured runs only.
  auto log_lines = [&](const std::string& err) {
    std::vector<std::string> out;
    std::istringstream in(err);
    std::string line;
    while (std::getline(in, line)) {
      if (std::regex_match(line, line_re)) out.push_back(line);
    }
    return out;
  };

  RunResult quiet = run({"--init", "--no-account"});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  // Without -v a successful init logs nothing at all, so the default output is just the summary.
  EXPECT_TRUE(log_lines(quiet.err).empty()) << quiet.err;

  RunResult r = run({"--init", "--force", "--no-account", "-v"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = log_lines(r.err);
  ASSERT_FALSE(lines.empty()) << r.err;
  EXPECT_NE(lines.front().find(" DEBUG brenkd: "), std::string::npos) << lines.front();
  // The key never appears in the log, in any encoding.
  const std::string seed = read_file(key());
  // This vector hides the seed_bytes function above for the rest of the test; the encoders are
  // given bytes, not a string.
  std::vector<uint8_t> seed_bytes(seed.begin(), seed.end());
  EXPECT_EQ(r.err.find(util::hex_encode(seed_bytes)), std::string::npos);
  // The first 40 base64 characters cover exactly 30 of the 32 key bytes. Leaving out the last
  // group makes the search independent of padding.
  EXPECT_EQ(r.err.find(util::base64_encode(seed_bytes).substr(0, 40)), std::string::npos);

  // Colour unless NO_COLOR is set and not empty.
  r = run({"--init", "--force", "--no-account", "-v"}, "", {{"NO_COLOR", ""}});
  ASSERT_EQ(r.status, 0);
  // The two sequences are standard terminal codes, for dim text and for a blue level name. They
  // show that an empty NO_COLOR counts as not set.
  EXPECT_NE(r.err.find("\x1b[2m"), std::string::npos);
  EXPECT_NE(r.err.find("\x1b[34mDEBUG\x1b[0m"), std::string::npos);

  // The environment's directives replace the defaults; bad ones are named.
  r = run({"--init", "--force", "--no-account", "-vv"}, "",
          {{"SPDLOG_LEVEL", "brenkd=loud, brenk=debug ,warn"}});
  ASSERT_EQ(r.status, 0) << r.err;
  // The bad directive is skipped and named, and the rest of the list still applies, including the
  // one with a space after it.
  EXPECT_TRUE(r.err.starts_with("ignoring `brenkd=loud`: invalid level `loud`\n")) << r.err;
  EXPECT_TRUE(log_lines(r.err).empty()) << r.err;  // "brenk" is no target; warn hides debug

  // The variable can also widen the output: brenkd is a target that exists, so its lines appear
  // again.
  r = run({"--init", "--force", "--no-account", "-v"}, "", {{"SPDLOG_LEVEL", "brenkd=trace"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(log_lines(r.err).empty()) << r.err;
}

// Relay options do not conflict with --no-relay and are not validated: "k" is no endpoint id, yet
// the daemon starts and listens.
TEST_F(Cli, NoRelayServesAndIgnoresOverlayOptions) {
  testing::Daemon::Options opts;
  opts.args = {"--no-relay",       "--relay", "https://x", "--insecure-relay",
               "--authorized-key", "k",       "--force"};
  testing::Daemon daemon(opts);
  EXPECT_TRUE(daemon.wait_listening());
}

}  // namespace
}  // namespace brenk
