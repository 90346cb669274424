// What the daemon keeps from other eyes: files that hold state or pasted data
// are owner-only whatever the umask, the most verbose log of a whole account
// life (login, heartbeats, logout) shows no credential, code or key, and the
// account client never sends a credential in clear over the network.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/account_service/account_service.h"
#include "support/client.h"
#include "support/daemon.h"
#include "util/base64.h"
#include "util/hex.h"

namespace brenk::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// Runs brenkd as a child process and then inspects what it leaves behind: file modes, log text, or
// a refusal to sign in. The first test drives one daemon through its command line and its socket
// under a zero umask. The AccountSecrets tests pair a scratch home with a scripted account
// service, and env() binds the two, so login, daemon and logout in one test act on the same state
// directory and have to run in that order.
constexpr uint8_t kWriteTempFile = 20, kTempFileWritten = 143;

// Two valid endpoint ids (the public keys of the first two Ed25519 test
// vectors of RFC 8032).
constexpr const char* kPeerA = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr const char* kPeerB = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";

// Uses lstat, so a symlink is judged by itself and not by its target. The mask keeps the setuid,
// setgid and sticky bits, so one of those also breaks an exact comparison.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A missing file reads as an empty string, so a caller checking that some text is absent needs
// another check that the file exists.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets the process umask for the lifetime of the object; children started
// meanwhile inherit it.
class UmaskScope {
 public:
  // umask() returns the previous mask while setting the new one, and it acts on the whole process,
  // not on one thread.
  explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskScope() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(Security, StateAndPasteFilesAreOwnerOnlyUnderAnOpenUmask) {
  // Has to come before the Daemon, which inherits the mask when it starts. With mask 0 a file
  // created with mode 0666 keeps 0666, so a 0600 found below was set by brenkd.
  UmaskScope open_umask(0);
  Daemon d;
  const fs::path state = d.state_dir();

  RunResult init = d.run({"--init", "--no-account"});
  ASSERT_EQ(init.status, 0) << init.err;
  { std::ofstream(state / "peers.json") << "[\"" << kPeerA << "\", \"" << kPeerB << "\"]"; }
  // The test wrote peers.json itself with open permissions. Removing a peer by the first 8 digits
  // of its id makes brenkd rewrite the file, so the mode checked below is brenkd's own.
  RunResult removed = d.run({"peers", "remove", std::string(kPeerB).substr(0, 8)});
  ASSERT_EQ(removed.status, 0) << removed.err;
  ASSERT_EQ(read_text(state / "peers.json").find(kPeerB), std::string::npos);

  struct Case {
    fs::path path;
    mode_t want;
  };
  const Case cases[] = {
      {state, 0700},
      {d.socket_path(), 0600},
      {state / "brenkd.key", 0600},
      {state / "brenkd.json", 0600},
      {state / "peers.json", 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(mode_of(c.path), c.want);
  }

  Client client = d.connect();
  client.hello();
  client.send_json(kWriteTempFile, {{"id", 1}, {"dataB64", "c2VjcmV0"}, {"ext", ".txt"}});
  // The daemon picks the path and reports it in the reply, so the mode is read from there.
  Json written = client.recv_json(kTempFileWritten);
  ASSERT_TRUE(written.contains("path")) << written;
  EXPECT_EQ(mode_of(written["path"].get<std::string>()), 0600u);
  // Nothing else in the state directory may be readable by others either.
  std::error_code ec;
  // The error_code overloads keep the walk from throwing if an entry disappears under a live
  // daemon; an error ends the loop.
  for (fs::recursive_directory_iterator it(state, ec), end; !ec && it != end; it.increment(ec)) {
    SCOPED_TRACE(it->path().string());
    // Only group and other bits count here, so 0700 directories and 0600 files both pass.
    EXPECT_EQ(mode_of(it->path()) & 0077, 0u);
  }
}

// A node home signed in through the scripted account service over https.
class AccountSecrets : public ::testing::Test {
 protected:
  // The service is built here and not in a constructor because ASSERT macros need a void function;
  // a fatal failure here also skips the test body.
  void SetUp() override {
    ASSERT_TRUE(home_.ok());
    service_ = std::make_unique<AccountService>(AccountService::Scheme::kHttps);
    ASSERT_TRUE(service_->ok()) << service_->error();
  }
  EnvList env() const {
    // A test that needs another value appends a second entry with the same name and counts on the
    // later one taking effect.
    return {{"HOME", home_.path()},
            {"USERPROFILE", home_.path()},
            {"TMPDIR", home_.path()},
            {"BRENK_API_URL", service_->base_url()},
            {"SSL_CERT_FILE", service_->ca_file()},
            {"BRENK_HEARTBEAT", "0"},
            {"NO_COLOR", "1"}};
  }
  fs::path state_dir() const { return fs::path(home_.path()) / ".brenk"; }

  ScratchDir home_;
  std::unique_ptr<AccountService> service_;
};

TEST_F(AccountSecrets, VerboseLogOfLoginHeartbeatAndLogoutHoldsNoSecret) {
  const std::string token = "tok-Zq81xVb3kR0pLmN7";
  service_->set_script(
      {{"/v1/auth/otp/request", {{{"status", 202}, {"body", ""}}}},
       {"/v1/auth/otp/verify",
        {{{"status", 200}, {"json", {{"token", token}, {"entitlement", {{"plan", "pro"}}}}}}}},
       {"/v1/heartbeat", {{{"status", 200}, {"json", {{"entitlement", {{"plan", "pro"}}}}}}}},
       {"/v1/revoke", {{{"status", 204}, {"body", ""}}}}});

  std::string log;
  // Standard input answers the prompts in order, address and then code. The code is typed with a
  // hyphen so that both spellings can be searched for later.
  RunResult login = run_brenkd({"login", "-vv"}, env(), "carol@example.com\n482-913\n");
  ASSERT_EQ(login.status, 0) << login.err;
  log += login.err;

  {
    Daemon::Options opts;
    opts.args = {"-vv", "--no-relay"};
    opts.env = env();
    opts.env.emplace_back("BRENK_HEARTBEAT", "1");
    opts.env.emplace_back("BRENK_SOCKET", (state_dir() / "daemon.sock").string());
    Daemon d(std::move(opts));
    // Login already made two requests, one for the code and one to verify it, so the third is the
    // first heartbeat.
    EXPECT_TRUE(service_->wait_for_requests(3)) << "no heartbeat reached the service";
    log += d.stderr_text();
  }
  RunResult logout = run_brenkd({"logout", "-vv"}, env());
  ASSERT_EQ(logout.status, 0) << logout.err;
  log += logout.err;

  const std::string seed = read_text(state_dir() / "brenkd.key");
  ASSERT_EQ(seed.size(), 32u);
  const std::vector<uint8_t> seed_bytes(seed.begin(), seed.end());
  std::string proof;
  // The proof is made inside the child, so it is taken from the body the service received. A body
  // that does not parse yields a discarded value, not an exception, and is passed over.
  for (const auto& r : service_->requests()) {
    if (r.path != "/v1/auth/otp/verify") continue;
    auto body = Json::parse(r.body, nullptr, false);
    if (body.is_object()) proof = body.value("proof", "");
  }
  // An empty string is found at position 0 of any text, so an empty proof would look like a leak
  // below.
  ASSERT_FALSE(proof.empty());

  struct Secret {
    const char* name;
    std::string text;
  };
  // 32 bytes make 44 base64 characters, or 43 without padding. Searching for the first 40 still
  // matches when the tail is cut or padded differently.
  const Secret secrets[] = {
      {"token", token},
      {"bearer header", "Bearer " + token},
      {"code as typed", "482-913"},
      {"code as sent", "482913"},
      {"key seed (hex)", util::hex_encode(seed_bytes)},
      {"key seed (base64)", util::base64_encode(seed_bytes).substr(0, 40)},
      {"key seed (base64url)", util::base64url_encode_nopad(seed_bytes).substr(0, 40)},
      {"enrolment proof", proof.substr(0, 40)},
  };
  // An empty log would pass every search below without proving anything.
  ASSERT_FALSE(log.empty());
  for (const auto& s : secrets) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(log.find(s.text), std::string::npos) << log;
  }
}

TEST_F(AccountSecrets, PlainHttpIsRefusedForEveryHostButThisMachine) {
  // Two of these names merely begin like loopback hosts, which a prefix comparison would accept,
  // and the upper-case scheme catches a case-sensitive one.
  const char* remote[] = {
      "http://192.0.2.10:9",
      "http://localhost.example.net:9",
      "http://127.0.0.1.example.net:9",
      "HTTP://[2001:db8::1]:9",
  };
  for (const char* url : remote) {
    SCOPED_TRACE(url);
    EnvList e = env();
    e.emplace_back("BRENK_API_URL", url);
    const RunResult r = run_brenkd({"login"}, e, "dave@example.com\n123456\n", {}, 30s);
    EXPECT_NE(r.status, 0) << r.err;
    // A failed connection also gives a nonzero status; the message shows that the client refused.
    EXPECT_NE(r.err.find("refusing plain http"), std::string::npos) << r.err;
  }
  // Loopback over plain http stays possible for a local service.
  AccountService local(AccountService::Scheme::kHttp);
  ASSERT_TRUE(local.ok()) << local.error();
  local.set_script({{"/v1/auth/otp/request", {{{"status", 202}, {"body", ""}}}},
                    {"/v1/auth/otp/verify", {{{"status", 200}, {"json", {{"token", "t"}}}}}}});
  EnvList e = env();
  e.emplace_back("BRENK_API_URL", local.base_url());
  const RunResult r = run_brenkd({"login"}, e, "dave@example.com\n123456\n");
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace brenk::testing
