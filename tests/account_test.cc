// End to end: `brenkd login`, `brenkd logout`, the account step of `--init`
// and the daemon's heartbeat, against a scripted account service on
// 127.0.0.1 (https with a throwaway authority, trusted via SSL_CERT_FILE).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "state/config.h"
#include "state/identity.h"
#include "support/account_service/account_service.h"
#include "support/daemon.h"
#include "util/base64.h"
#include "util/hex.h"

// Runs the real brenkd program and judges it from outside: by its exit status, its exact messages,
// the requests the scripted service recorded and the files left in a scratch node home. The
// Account fixture owns that home and the service. A test scripts the answers first, then runs a
// command, then compares requests_to() and config() with what it expects. DaemonHeartbeat adds a
// long-running daemon, whose effects appear at no fixed moment, so its tests poll with a deadline.
// The helpers before the fixtures start brenkd where plain pipes do not suffice: on a
// pseudo-terminal, or under a host name that is not UTF-8.
extern char** environ;

namespace brenk {
namespace {

using testing::AccountService;
using testing::EnvList;
using testing::RunResult;
using testing::ScratchDir;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison in the test rather than as an error here.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The parent directory is created because tests store a configuration before brenkd has ever run
// in the scratch home. The stream is a temporary, so the text is flushed and the file closed
// before this returns and a child process can read it.
void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::string machine_host_name() {
  // The buffer is zero-filled and its last byte is never offered to gethostname, so the name is
  // terminated even if it was cut short.
  char name[HOST_NAME_MAX + 1] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

// True when `proof` (base64url without padding) is the Ed25519 signature of
// `message` under the public key whose hex text is `endpoint`.
bool proof_verifies(const std::string& proof, const std::string& message,
                    const std::string& endpoint) {
  // The decoder takes the standard alphabet with padding, so the two URL-safe characters are
  // mapped back and the length is brought up to a multiple of four: a proof of 86 characters gets
  // two '=' and becomes 88, which decodes to 64 bytes.
  std::string b64 = proof;
  for (char& c : b64) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (b64.size() % 4 != 0) b64 += '=';
  auto sig = util::base64_decode(b64);
  auto pub = util::hex_decode_lower(endpoint);
  // The raw key call below reads a plain pointer and length, so both sizes are settled first: 64
  // bytes for an Ed25519 signature, 32 for a public key. Returning here is also fine for
  // ownership, since no OpenSSL object exists yet.
  if (!sig || !pub || sig->size() != 64 || pub->size() != 32) return false;
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub->data(), pub->size());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 hashes the message itself, so the digest argument stays null and the message goes
  // through the one-shot EVP_DigestVerify. That call may return 0 or a negative value on failure,
  // hence the comparison with 1. The && chain keeps a failed allocation from reaching the later
  // calls.
  const bool ok =
      key != nullptr && ctx != nullptr &&
      EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
      EVP_DigestVerify(ctx, sig->data(), sig->size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  // Both free functions accept null, so one exit path serves the failed and the successful cases.
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

// The test's environment changed by `env` (a later entry of a key wins), as
// execve wants it.
std::vector<std::string> child_env(const EnvList& env) {
  // Built in two passes: first the inherited entries whose key `env` does not mention, then the
  // entries of `env` itself. No key from `env` can therefore appear twice, which matters because
  // programs differ in which duplicate they pick.
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string key = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [k, v] : env) replaced |= k == key;
    if (!replaced) out.push_back(entry);
  }
  // An entry is left out when the same key follows further on. With BRENK_HEARTBEAT=0 at index 0
  // and BRENK_HEARTBEAT=1 at index 5, the first finds a later match and is skipped, so the child
  // sees only the 1.
  for (size_t i = 0; i < env.size(); ++i) {
    bool later = false;
    for (size_t j = i + 1; j < env.size(); ++j) later |= env[j].first == env[i].first;
    if (!later) out.push_back(env[i].first + "=" + env[i].second);
  }
  return out;
}

// The pointers refer into the strings of `v`, so `v` must outlive the result and stay unchanged
// while it is in use. The closing null is the end mark execve looks for.
std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Returns the exit code, 128 plus the signal number for a child ended by a signal, or -1 when
// waitpid fails. A child still running at the deadline is killed and reaped, so it leaves no
// zombie; the test is marked failed and the result is then normally 128 + 9 = 137.
int wait_child(pid_t pid, Clock::time_point deadline) {
  int status = 0;
  for (;;) {
    // With WNOHANG the call gives 0 while the child still runs, which falls through to the
    // deadline check and the short sleep. An interrupted call is retried in the same way.
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "brenkd did not end in time";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// Runs brenkd on a new pseudo-terminal: each time the output so far contains
// the next expected text, the matching answer is typed. Returns the exit
// status and everything the terminal showed (carriage returns removed).
struct TerminalRun {
  // Stays -1 when the child could not be started, which no expected exit status matches.
  int status = -1;
  std::string screen;
};
TerminalRun run_on_terminal(const std::vector<std::string>& args, const EnvList& env,
                            const std::vector<std::pair<std::string, std::string>>& dialogue) {
  std::vector<std::string> argv_s{testing::brenkd_path()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  // The argument and environment arrays are complete before the fork. The child then has nothing
  // left to allocate and goes straight to execve, or to _exit if that fails.
  std::vector<std::string> env_s = child_env(env);
  auto argv = c_strings(argv_s);
  auto envp = c_strings(env_s);

  TerminalRun run;
  int master = -1;
  // The child gets the new terminal as its standard input, output and error, so brenkd sees an
  // interactive session. The parent types and reads through `master`.
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) {
    ADD_FAILURE() << "forkpty: " << std::strerror(errno);
    return run;
  }
  if (pid == 0) {
    ::execve(testing::brenkd_path(), argv.data(), envp.data());
    ::_exit(127);
  }
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  // `searched` is the offset just past the last prompt that was answered. Without it, a prompt
  // shown a second time would be matched at its first appearance and answered too early. After
  // \"Account email: \" at offset 0, the next search starts at 15.
  size_t step = 0, searched = 0;
  std::string screen;
  while (Clock::now() < deadline) {
    if (step < dialogue.size()) {
      const size_t at = screen.find(dialogue[step].first, searched);
      if (at != std::string::npos) {
        const std::string& answer = dialogue[step].second;
        if (::write(master, answer.data(), answer.size()) < 0) break;
        searched = at + dialogue[step].first.size();
        ++step;
        // One read can bring several prompts, so the text already held is searched again before
        // waiting for more.
        continue;
      }
    }
    pollfd p{master, POLLIN, 0};
    // The wait is cut into steps of 100 ms so that a silent child cannot hold the loop past its
    // deadline.
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO: the child and its terminal are gone
    screen.append(buf, static_cast<size_t>(n));
  }
  ::close(master);
  // The extra five seconds leave the child time to exit even if the loop above used up its whole
  // deadline.
  run.status = wait_child(pid, deadline + std::chrono::seconds(5));
  // The terminal turns each newline of the output into a carriage return and a newline. Removing
  // the former lets the expected texts be written with plain newlines.
  std::erase(screen, '\r');
  run.screen = screen;
  return run;
}

// Runs `brenkd login` in a new UTS namespace whose host name is not UTF-8, so
// the host label cannot be read. Returns nullopt when namespaces are not
// available here (not root, or a sandbox that forbids them).
std::optional<RunResult> login_with_unreadable_host_name(const EnvList& env,
                                                         const std::string& stdin_text) {
  std::vector<std::string> argv_s{testing::brenkd_path(), "login"};
  std::vector<std::string> env_s = child_env(env);
  auto argv = c_strings(argv_s);
  auto envp = c_strings(env_s);
  int in[2], err[2];
  // Close-on-exec matters for the end of input: the child inherits a copy of the write end of
  // `in`, and if that survived the execve, brenkd would never see its stdin close. The descriptors
  // made by dup2 do not carry the flag, so stdin and stderr stay open.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Status 77 is the private signal of this helper for \"not possible here\". The namespace has
    // to come first, since otherwise sethostname would rename the whole machine.
    if (::unshare(CLONE_NEWUTS) != 0) ::_exit(77);
    // The length is given explicitly: two bytes that can never occur in UTF-8, then the five of
    // \"-node\", makes 7.
    if (::sethostname("\xff\xfe-node", 7) != 0) ::_exit(77);
    ::dup2(in[0], 0);
    ::dup2(err[1], 2);
    ::execve(testing::brenkd_path(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(err[1]);
  if (::write(in[1], stdin_text.data(), stdin_text.size()) < 0) {
  }
  ::close(in[1]);
  RunResult r;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  char buf[4096];
  // The parent has closed its own write end of `err`, so read gives 0 once the child has gone, and
  // that ends the loop before the deadline.
  while (Clock::now() < deadline) {
    pollfd p{err[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::read(err[0], buf, sizeof buf);
    if (n <= 0) break;
    r.err.append(buf, static_cast<size_t>(n));
  }
  ::close(err[0]);
  r.status = wait_child(pid, deadline + std::chrono::seconds(5));
  // The child gave up before brenkd was started, so the caller gets no result and can skip its
  // test.
  if (r.status == 77) return std::nullopt;
  return r;
}

// A node home and a scripted service over https.
class Account : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.ok());
    service_ = std::make_unique<AccountService>(AccountService::Scheme::kHttps);
    ASSERT_TRUE(service_->ok()) << service_->error();
  }

  // Everything brenkd reads or writes is directed into the scratch home and to the scripted
  // service. The heartbeat is off by default; a test that wants another value appends an entry
  // with the same key, relying on the later one to win.
  EnvList env() const {
    return {{"HOME", home_.path()},
            {"USERPROFILE", home_.path()},
            {"TMPDIR", home_.path()},
            {"BRENK_API_URL", service_->base_url()},
            {"SSL_CERT_FILE", service_->ca_file()},
            {"BRENK_HEARTBEAT", "0"}};
  }
  fs::path state_dir() const { return fs::path(home_.path()) / ".brenk"; }
  fs::path config_file() const { return state_dir() / "brenkd.json"; }
  fs::path key_file() const { return state_dir() / "brenkd.key"; }
  // Reads the file with the node's own loader. A file that does not load is recorded as a failure
  // and replaced by an empty configuration, so the checks that follow still run.
  state::NodeConfig config() const {
    auto c = state::load_config_from(config_file());
    EXPECT_TRUE(c) << c.error();
    return c ? *c : state::NodeConfig{};
  }
  // The node's EndpointId text, from its key file.
  std::string endpoint() const {
    // The key is created when the file does not exist yet, so calling this before brenkd has run
    // fixes the identity that brenkd will then use.
    auto id = state::load_or_create_identity(key_file());
    return id ? id->endpoint_text() : "";
  }

  RunResult login(const std::string& typed) const {
    return testing::run_brenkd({"login"}, env(), typed);
  }

  // Matches the path exactly and keeps the recorded order, so index i is the i-th request a test
  // made to that path.
  std::vector<testing::RecordedRequest> requests_to(const std::string& path) const {
    std::vector<testing::RecordedRequest> out;
    for (auto& r : service_->requests()) {
      if (r.path == path) out.push_back(std::move(r));
    }
    return out;
  }

  ScratchDir home_;
  std::unique_ptr<AccountService> service_;
};

TEST_F(Account, LoginEnrollsTheNodeWithAProofOfItsKey) {
  // Each path maps to a list of answers, and successive requests to it take successive entries.
  service_->set_script(
      {{"/v1/auth/otp/request", {{{"status", 202}, {"body", ""}}}},
       {"/v1/auth/otp/verify",
        {{{"status", 200},
          {"json", {{"token", "tok-abc"}, {"entitlement", {{"seats", 3}, {"plan", "pro"}}}}}}}}});
  // The stored relay and old token separate two outcomes: the login has to replace the token and
  // leave the relay as it was.
  write_text(config_file(), "{\"relay\": \"https://relay.example\", \"token\": \"old\"}");

  const RunResult r = login("  Alice@Example.COM \n093-532\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string host = machine_host_name();
  // Input from a pipe is not echoed, so what follows a prompt continues on the prompt's own line.
  EXPECT_EQ(r.err,
            "Account email:   → We emailed a code to alice@example.com\n"
            "Enter code: \n  ✓ Node " +
                host + " registered to alice@example.com (pro plan)\n");
  EXPECT_EQ(r.out, "");

  const std::string id = endpoint();
  const auto requested = requests_to("/v1/auth/otp/request");
  const auto verified = requests_to("/v1/auth/otp/verify");
  ASSERT_EQ(requested.size(), 1u);
  ASSERT_EQ(verified.size(), 1u);
  EXPECT_EQ(requested[0].body, "{\"email\":\"alice@example.com\"}");
  EXPECT_FALSE(requested[0].header("authorization"));
  EXPECT_FALSE(verified[0].header("authorization"));

  // The verify body, byte for byte, around the proof.
  const std::string& body = verified[0].body;
  // The keys stand in alphabetical order. The host name goes through dump() so that it is quoted
  // and escaped as JSON requires.
  const std::string head =
      "{\"code\":\"093532\",\"email\":\"alice@example.com\",\"endpointId\":\"" + id +
      "\",\"kind\":\"node\",\"label\":" + Json(host).dump() + ",\"proof\":\"";
  ASSERT_EQ(body.substr(0, head.size()), head) << body;
  // A signature of 64 bytes is 512 bits, and at 6 bits a character that takes 86 characters
  // without padding. The other 2 are the closing quote and brace.
  ASSERT_EQ(body.size(), head.size() + 86 + 2) << body;
  EXPECT_EQ(body.substr(body.size() - 2), "\"}");
  const std::string proof = body.substr(head.size(), 86);
  EXPECT_EQ(
      proof.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  // The signed text is the fixed prefix, directly followed by the address, then the code and the
  // node's id separated by colons. The second check changes one digit of the code and must fail,
  // which shows that the first does not pass for just any message.
  EXPECT_TRUE(proof_verifies(proof, "brenk-node-enroll-v1alice@example.com:093532:" + id, id));
  EXPECT_FALSE(proof_verifies(proof, "brenk-node-enroll-v1alice@example.com:093533:" + id, id));

  // Only the credential changed.
  const auto cfg = config();
  EXPECT_EQ(cfg.relay, "https://relay.example");
  EXPECT_EQ(cfg.token, "tok-abc");
  EXPECT_EQ(cfg.entitlement, Json({{"plan", "pro"}, {"seats", 3}}));
}

TEST_F(Account, CodeLoopRepromptsUntilTheServiceAccepts) {
  service_->set_script(
      {{"/v1/auth/otp/request", {{{"status", 202}}}},
       {"/v1/auth/otp/verify",
        {{{"status", 401}, {"json", {{"error", "invalid_code"}, {"attemptsLeft", 2}}}},
         {{"status", 400}, {"json", {{"error", "invalid_code"}}}},
         {{"status", 200}, {"json", {{"token", "tok-2"}}}}}}});

  // Five codes are typed but three are sent. Those with 5 and 7 digits are refused locally. \"093
  // 532\" loses its blank and gets the 401 with two attempts left; 111111 gets a reply without
  // attemptsLeft, which is shown as 0; \"ab2-22 2c22\" keeps only its digits, 222222, and is
  // accepted.
  const RunResult r = login("a@b\n12345\n1234567\n093 532\n111111\nab2-22 2c22\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "Account email:   → We emailed a code to a@b\n"
            "Enter code:   the code is 6 digits (like 093-532)\n"
            "Enter code:   the code is 6 digits (like 093-532)\n"
            "Enter code:   that code isn't right — 2 attempt(s) left\n"
            "Enter code:   that code isn't right — 0 attempt(s) left\n"
            "Enter code: \n  ✓ Node " +
                machine_host_name() + " registered to a@b (free plan)\n");
  const auto verified = requests_to("/v1/auth/otp/verify");
  ASSERT_EQ(verified.size(), 3u);
  const char* want_codes[] = {"093532", "111111", "222222"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Json::parse(verified[i].body)["code"], want_codes[i]);
  }
  const auto cfg = config();
  EXPECT_EQ(cfg.token, "tok-2");
  // A reply without an entitlement is announced as the free plan, but nothing is stored for it:
  // the key is absent from the file, not written as null.
  EXPECT_FALSE(cfg.entitlement.has_value());
  EXPECT_EQ(read_text(config_file()).find("entitlement"), std::string::npos);
}

TEST_F(Account, LoginFailuresLeaveTheStoredCredentialAlone) {
  const Json ok_request = {{{"status", 202}}};
  struct Case {
    const char* name;
    std::string typed;
    Json request;  // answers to /v1/auth/otp/request
    // Null where the login must end before any code is sent; the loop turns it into an empty list
    // of answers.
    Json verify;   // answers to /v1/auth/otp/verify
    std::string want;
    // Counts both paths together: 0 when the input is refused before any contact, 1 when the login
    // ends after asking for a code, 2 when the code was sent too.
    size_t want_requests;
  };
  // Input ends right after one well-formed code. A login that wrongly prompted again would end
  // with the message about closed stdin and not with the one the case expects.
  const std::string verify_then_eof = "a@b.c\n123456\n";
  const Case cases[] = {
      {"two characters", "ab\n", ok_request, nullptr, "not a valid email address", 0},
      {"no at sign", "alice.example.com\n", ok_request, nullptr, "not a valid email address", 0},
      {"no input", "", ok_request, nullptr, "stdin closed (aborted)", 0},
      {"not utf-8", "\xff@x\n", ok_request, nullptr,
       "read stdin: stream did not contain valid UTF-8", 0},
      {"end of input at the code", "a@b.c\n12\n", ok_request, nullptr, "stdin closed (aborted)", 1},
      {"html 500 to the request",
       "a@b.c\n",
       {{{"status", 500}, {"body", "<html>x</html>"}}},
       nullptr,
       "the account service answered unexpectedly (HTTP 500)",
       1},
      {"rate limited",
       "a@b.c\n",
       {{{"status", 429}, {"json", {{"error", "rate_limited"}, {"retryAfter", 30}}}}},
       nullptr,
       "too many attempts — try again in 30s",
       1},
      {"rate limited without retryAfter",
       "a@b.c\n",
       {{{"status", 429}, {"json", {{"error", "rate_limited"}}}}},
       nullptr,
       "too many attempts — try again in 60s",
       1},
      {"code expired",
       verify_then_eof,
       ok_request,
       {{{"status", 410}, {"json", {{"error", "code_expired"}}}}},
       "that code expired or was used up — run `brenkd login` again",
       2},
      {"invalid proof",
       verify_then_eof,
       ok_request,
       {{{"status", 400}, {"json", {{"error", "invalid_proof"}}}}},
       "this node's identity key didn't match — retry, or report a bug",
       2},
      {"device limit",
       verify_then_eof,
       ok_request,
       {{{"status", 409},
         {"json",
          {{"error", "device_limit_reached"},
           {"cap", 2},
           {"devices",
            {{{"kind", "node"}, {"label", "desk"}, {"endpointId", "aaaa"}},
             {{"kind", "app"}, {"endpointId", "0f1e2d3c"}}}}}}}},
       "this account already has its 2 devices:\n"
       "    node desk\n"
       "    app  0f1e2d3c\n"
       "  remove one in the app (Settings → Devices), then `brenkd login`",
       2},
      {"other reason",
       verify_then_eof,
       ok_request,
       {{{"status", 403}, {"json", {{"error", "account_locked"}}}}},
       "the account service answered account_locked (HTTP 403)",
       2},
      {"token not a string",
       verify_then_eof,
       ok_request,
       {{{"status", 200}, {"json", {{"token", 5}, {"entitlement", {{"plan", "pro"}}}}}}},
       "malformed verify response: {\"entitlement\":{\"plan\":\"pro\"},\"token\":5}",
       2},
      {"verify body not json",
       verify_then_eof,
       ok_request,
       {{{"status", 200}, {"body", "ok"}}},
       "malformed verify response: null",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, so that none depends on what an earlier one left behind.
    write_text(config_file(), "{\"token\": \"old\", \"entitlement\": 1}");
    service_->set_script({{"/v1/auth/otp/request", c.request},
                          {"/v1/auth/otp/verify", c.verify.is_null() ? Json::array() : c.verify}});
    // The service lives through all cases and its record keeps growing, so only the difference
    // belongs to this case.
    const size_t before = service_->requests().size();
    const RunResult r = login(c.typed);
    EXPECT_EQ(r.status, 1);
    const std::string tail = "brenkd login: " + c.want + "\n";
    // Prompts come before the message, so only the end of the output is compared. The size is
    // asserted first because the unsigned subtraction below would wrap around on a shorter text.
    ASSERT_GE(r.err.size(), tail.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
    EXPECT_EQ(service_->requests().size() - before, c.want_requests);
    const auto cfg = config();
    EXPECT_EQ(cfg.token, "old");
    EXPECT_EQ(cfg.entitlement, Json(1));
  }
}

// A verify reply that brenkd.json could not hold must never be stored: the
// node's own loader would then refuse the file and lock every command out.
TEST_F(Account, LoginNeverStoresAReplyTheNodeCouldNotReadBack) {
  const std::string stored = "{\"token\": \"old\", \"entitlement\": 1}";
  for (const auto& c : testing::unstorable_replies(",\"token\":\"tok-new\"")) {
    SCOPED_TRACE(c.name);
    write_text(config_file(), stored);
    service_->set_script({{"/v1/auth/otp/request", {{{"status", 202}}}},
                          {"/v1/auth/otp/verify", {{{"status", 200}, {"body", c.body}}}}});
    const RunResult r = login("a@b.c\n123456\n");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("brenkd login: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
    // Comparing the raw text is stricter than loading it: a rewrite with the same values but
    // another layout would fail as well.
    EXPECT_EQ(read_text(config_file()), stored);
  }
  // The node still works: the next sign-in is stored and loads.
  service_->set_script(
      {{"/v1/auth/otp/request", {{{"status", 202}}}},
       {"/v1/auth/otp/verify",
        {{{"status", 200},
          {"body", testing::nested_entitlement_reply(128, ",\"token\":\"tok-deep\"")}}}}});
  const RunResult r = login("a@b.c\n123456\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(config().token, "tok-deep");
}

TEST_F(Account, LoginReportsAnUnreachableService) {
  auto e = env();
  // Follows the entry that env() already holds for this key and takes its place. Nothing is
  // expected to listen on port 1 of the loopback address, so the connection is refused quickly.
  e.emplace_back("BRENK_API_URL", "https://127.0.0.1:1");
  const RunResult r = testing::run_brenkd({"login"}, e, "a@b.c\n");
  EXPECT_EQ(r.status, 1);
  // The text inside the parentheses depends on the system's error, so only the wording on either
  // side of it is checked.
  EXPECT_NE(r.err.find("brenkd login: can't reach the account service ("), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(") — check connectivity and retry\n"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(config_file()));
}

TEST_F(Account, LoginWithoutAHostNameSendsANullLabel) {
  service_->set_script({{"/v1/auth/otp/request", {{{"status", 202}}}},
                        {"/v1/auth/otp/verify", {{{"status", 200}, {"json", {{"token", "t"}}}}}}});
  auto r = login_with_unreadable_host_name(env(), "a@b.c\n123456\n");
  if (!r) GTEST_SKIP() << "no UTS namespaces here";
  ASSERT_EQ(r->status, 0) << r->err;
  EXPECT_NE(r->err.find("  ✓ Node (unnamed) registered to a@b.c (free plan)\n"), std::string::npos)
      << r->err;
  const auto verified = requests_to("/v1/auth/otp/verify");
  ASSERT_EQ(verified.size(), 1u);
  // at() throws when the key is missing, so the label must be present and null, not merely left
  // out.
  EXPECT_TRUE(Json::parse(verified[0].body).at("label").is_null()) << verified[0].body;
}

TEST_F(Account, InitOnATerminalRunsTheLogin) {
  service_->set_script(
      {{"/v1/auth/otp/request", {{{"status", 202}}}},
       {"/v1/auth/otp/verify",
        {{{"status", 200}, {"json", {{"token", "tok-init"}, {"entitlement", {{"plan", "pro"}}}}}},
         {{"status", 410}, {"json", {{"error", "code_expired"}}}}}}});
  // The typed lines may be echoed among the output of a terminal, so the screen is searched for
  // the expected lines and not compared as a whole.
  const TerminalRun first = run_on_terminal(
      {"--init"}, env(), {{"Account email: ", "bob@example.com\n"}, {"Enter code: ", "246-810\n"}});
  EXPECT_EQ(first.status, 0) << first.screen;
  EXPECT_NE(first.screen.find("  → We emailed a code to bob@example.com\n"), std::string::npos)
      << first.screen;
  EXPECT_NE(first.screen.find("registered to bob@example.com (pro plan)\n"), std::string::npos)
      << first.screen;
  EXPECT_EQ(config().token, "tok-init");

  // A failed account step is reported and the init still stands.
  const TerminalRun second =
      run_on_terminal({"--init", "--force"}, env(),
                      {{"Account email: ", "bob@example.com\n"}, {"Enter code: ", "135791\n"}});
  // The second run takes the next scripted verify answer, the 410. It costs one verify request and
  // no new prompt, which is why the total below is 2, and the token from the first run stays.
  EXPECT_EQ(second.status, 0) << second.screen;
  EXPECT_NE(second.screen.find(
                "brenkd: enrollment failed: that code expired or was used up — run `brenkd login` "
                "again\nbrenkd: the node is initialized — run `brenkd login` to retry\n"),
            std::string::npos)
      << second.screen;
  EXPECT_EQ(config().token, "tok-init");
  EXPECT_EQ(requests_to("/v1/auth/otp/verify").size(), 2u);
}

TEST_F(Account, InitWithoutATerminalOrWithNoAccountNeverPrompts) {
  // The input holds a usable address and code, so a login attempted in spite of the missing
  // terminal would reach the service and be caught by the last check of this test.
  const RunResult piped = testing::run_brenkd({"--init"}, env(), "a@b.c\n123456\n");
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_NE(piped.err.find("brenkd:   account   skipped (non-interactive); run `brenkd login` to "
                           "register\n"),
            std::string::npos)
      << piped.err;
  const TerminalRun no_account = run_on_terminal({"--init", "--force", "--no-account"}, env(), {});
  EXPECT_EQ(no_account.status, 0) << no_account.screen;
  EXPECT_NE(no_account.screen.find("brenkd:   account   skipped (--no-account); run `brenkd login` "
                                   "to register\n"),
            std::string::npos)
      << no_account.screen;
  EXPECT_EQ(no_account.screen.find("Account email"), std::string::npos);
  EXPECT_TRUE(service_->requests().empty());
}

TEST_F(Account, LogoutRevokesAndForgetsTheToken) {
  // Taken before the logout so that the same identity can be looked for afterwards.
  const std::string id = endpoint();
  write_text(config_file(), "{\"token\": \"tok-5\", \"entitlement\": {\"plan\": \"pro\"}}");
  // Revoking fails on the service's side with an empty body, reported as null. The logout must
  // still succeed, as otherwise a broken service could keep a node signed in.
  service_->set_script({{"/v1/revoke", {{{"status", 500}, {"body", ""}}}}});
  const RunResult r = testing::run_brenkd({"logout"}, env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "brenkd: revoke answered 500 (null) — signing out locally anyway\n"
            "brenkd: signed out (node identity kept — `brenkd login` re-uses this device slot)\n");
  // Token and entitlement are gone as keys. The remaining line was not in the file before: saving
  // writes this setting out with its default.
  EXPECT_EQ(read_text(config_file()), "{\n  \"insecureRelay\": false\n}\n");
  EXPECT_EQ(endpoint(), id);
  const auto revoked = requests_to("/v1/revoke");
  ASSERT_EQ(revoked.size(), 1u);
  EXPECT_EQ(revoked[0].header("authorization"), "Bearer tok-5");

  const RunResult again = testing::run_brenkd({"logout"}, env());
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err, "brenkd: not signed in (no token in brenkd.json)\n");
  // Still 1: without a stored token the second logout has nothing to revoke and sends nothing.
  EXPECT_EQ(requests_to("/v1/revoke").size(), 1u);
}

// The account client's built-in silence limit, as shipped: a service that
// accepts the request and never answers is given up after 15 seconds, and the
// logout goes on locally. (Takes those 15 seconds; BRENK_SKIP_SLOW=1 skips it
// locally, CI runs it.)
TEST_F(Account, LogoutGivesUpOnASilentServiceAfterTheDefaultSilenceLimit) {
  if (const char* skip = std::getenv("BRENK_SKIP_SLOW"); skip && std::string(skip) == "1") {
    GTEST_SKIP() << "BRENK_SKIP_SLOW=1";
  }
  write_text(config_file(), "{\"token\": \"tok-5\"}");
  service_->set_script({{"/v1/revoke", {{{"hang", true}}}}});
  const RunResult r = testing::run_brenkd({"logout"}, env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "brenkd: revoke unreachable (timed out: no data from the account service for 15 "
            "seconds) — signing out locally anyway\n"
            "brenkd: signed out (node identity kept — `brenkd login` re-uses this device slot)\n");
  EXPECT_FALSE(config().token);
}

// A daemon serving from this test's node home, with the heartbeat on.
class DaemonHeartbeat : public Account {
 protected:
  // The heartbeat value comes after the \"0\" from env() and overrides it. The daemon shares the
  // scratch home with the commands a test runs beside it, so both work on the same brenkd.json.
  std::unique_ptr<testing::Daemon> start_daemon(const std::string& heartbeat = "1",
                                                std::vector<std::string> args = {"--no-relay"}) {
    testing::Daemon::Options opts;
    opts.args = std::move(args);
    opts.env = env();
    opts.env.emplace_back("BRENK_HEARTBEAT", heartbeat);
    opts.env.emplace_back("BRENK_SOCKET", (state_dir() / "daemon.sock").string());
    return std::make_unique<testing::Daemon>(std::move(opts));
  }
  // Must run before start_daemon, so that the first beat already finds a token to send.
  void sign_in() {
    ASSERT_FALSE(endpoint().empty());
    write_text(config_file(), "{\"token\": \"tok-1\", \"entitlement\": {\"plan\": \"pro\"}}");
  }
  // Waits (bounded) until `done` holds for the configuration.
  template <class Pred>
  bool wait_config(Pred done) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
      // A load that fails counts as \"not yet\" and is tried again, unlike in config(), which
      // would record a failure.
      auto c = state::load_config_from(config_file());
      if (c && done(*c)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

TEST_F(DaemonHeartbeat, ChangedEntitlementIsSaved) {
  sign_in();
  service_->set_script(
      {{"/v1/heartbeat", {{{"status", 200}, {"json", {{"entitlement", {{"plan", "team"}}}}}}}}});
  auto daemon = start_daemon();
  ASSERT_TRUE(service_->wait_for_requests(1));
  EXPECT_TRUE(wait_config([](const state::NodeConfig& c) {
    return c.entitlement == Json({{"plan", "team"}});
  }));
  EXPECT_EQ(config().token, "tok-1");
  const auto beats = requests_to("/v1/heartbeat");
  ASSERT_EQ(beats.size(), 1u);
  // The version is spelled out here, so this line has to follow when the program's version
  // changes.
  EXPECT_EQ(beats[0].body, "{\"endpointId\":\"" + endpoint() + "\",\"version\":\"0.1.14\"}");
  EXPECT_EQ(beats[0].header("authorization"), "Bearer tok-1");
}

TEST_F(DaemonHeartbeat, RevokedNodeDropsItsCredential) {
  sign_in();
  const std::string id = endpoint();
  service_->set_script({{"/v1/heartbeat", {{{"status", 401}, {"json", {{"error", "revoked"}}}}}}});
  auto daemon = start_daemon();
  EXPECT_TRUE(wait_config([](const state::NodeConfig& c) { return !c.token && !c.entitlement; }));
  EXPECT_EQ(endpoint(), id);
  const std::string notice =
      "brenkd: this node was revoked from its account — credential dropped (run `brenkd login` "
      "to re-register)\n";
  // The notice and the changed file are two separate effects, and seeing one does not prove the
  // other has happened, so the notice gets its own bounded wait.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (daemon->stderr_text().find(notice) == std::string::npos && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(daemon->stderr_text().find(notice), std::string::npos) << daemon->stderr_text();
}

// The heartbeat read the token before the logout and its reply, with a new
// entitlement, arrives after it: the token must not come back.
TEST_F(DaemonHeartbeat, LogoutDuringABeatIsNeverUndone) {
  sign_in();
  // The service holds its reply until this file exists, which lets the test place the logout
  // between request and reply.
  const std::string release = service_->file("release");
  service_->set_script({{"/v1/heartbeat",
                         {{{"status", 200},
                           {"hold_until", release},
                           {"json", {{"entitlement", {{"plan", "team"}}}}}}}},
                        {"/v1/revoke", {{{"status", 204}}}}});
  auto daemon = start_daemon("1", {"-v", "--no-relay"});
  // Once the request has arrived, the beat has already read the token. Running the logout earlier
  // could leave the beat without one, and the race would not take place.
  ASSERT_TRUE(service_->wait_for_requests(1));

  const RunResult out = testing::run_brenkd({"logout"}, env());
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_FALSE(config().token);

  std::ofstream(release) << "go";
  // The daemon says when the beat has dealt with its reply.
  const std::string done = "heartbeat: the credential changed during the beat, reply not applied";
  // The configuration may be checked only after this message. Checked earlier, it could look right
  // simply because the reply had not been handled yet.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (daemon->stderr_text().find(done) == std::string::npos && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(daemon->stderr_text().find(done), std::string::npos) << daemon->stderr_text();
  const auto cfg = config();
  EXPECT_FALSE(cfg.token);
  EXPECT_FALSE(cfg.entitlement);
}

// A heartbeat reply that brenkd.json could not hold is refused: the daemon
// keeps serving (no stack overflow, no runaway memory) and the file is left
// as it was, so every later load, login and logout still works.
TEST_F(DaemonHeartbeat, ReplyTheNodeCouldNotReadBackIsRefused) {
  sign_in();
  const std::string before = read_text(config_file());
  for (const auto& c : testing::unstorable_replies()) {
    SCOPED_TRACE(c.name);
    service_->set_script({{"/v1/heartbeat", {{{"status", 200}, {"body", c.body}}}}});
    auto daemon = start_daemon("1", {"-v", "--no-relay"});
    ASSERT_TRUE(daemon->wait_listening());
    const std::string& refused = c.refusal;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    // wait_exit is both the pause between two looks, 20 ms each, and the way out when the daemon
    // dies, so a crash ends the wait at once and is then reported by the check for an exit below.
    while (daemon->stderr_text().find(refused) == std::string::npos && Clock::now() < deadline &&
           !daemon->wait_exit(std::chrono::milliseconds(20))) {
    }
    EXPECT_NE(daemon->stderr_text().find(refused), std::string::npos) << daemon->stderr_text();
    EXPECT_FALSE(daemon->wait_exit(std::chrono::milliseconds(0)));
    auto client = daemon->connect();
    EXPECT_TRUE(client.hello().is_object());
    EXPECT_EQ(read_text(config_file()), before);
  }
  EXPECT_EQ(config().token, "tok-1");
}

// The heartbeat thread exists unless BRENK_HEARTBEAT is exactly "0".
TEST_F(DaemonHeartbeat, OnlyZeroTurnsTheHeartbeatOff) {
  for (const char* value : {"0", "00", "false", ""}) {
    SCOPED_TRACE(std::string("BRENK_HEARTBEAT=\"") + value + "\"");
    auto daemon = start_daemon(value);
    ASSERT_TRUE(daemon->wait_listening());
    bool found = false;
    std::error_code ec;
    // Each thread has a directory under task, with its name in comm. With the error code passed
    // in, a listing that cannot be opened yields no entries instead of throwing.
    for (const auto& task :
         fs::directory_iterator("/proc/" + std::to_string(daemon->pid()) + "/task", ec)) {
      std::string comm = read_text(task.path() / "comm");
      // Linux keeps 15 bytes of a thread name.
      found |= comm.rfind("brenkd-heartbea", 0) == 0;
    }
    // Compares two truths: the thread must be there for the values other than \"0\" and must be
    // absent for \"0\" itself, so \"00\" and \"false\" leave the heartbeat on.
    EXPECT_EQ(found, std::string(value) != "0");
  }
  // Signed out: the beats that ran sent nothing.
  EXPECT_TRUE(service_->requests().empty());
}

}  // namespace
}  // namespace brenk
