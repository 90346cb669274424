/*
 * Exercises parsing, rendering, saving and locked updating of brenkd.json. The parser and renderer
 * cases work on strings; the others use real files in a temporary directory, and the ConfigInHome
 * fixture points USERPROFILE at one so that load_config and save_config work there. Error texts
 * are mostly compared in full, columns included, so a change of wording or of the reported
 * position shows up here. One table also runs the loaders of the key and peers files, which have
 * to stop at a bound on oversized input too.
 */
#include "state/config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "state/identity.h"
#include "state/peers.h"
#include "state/system_test.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace brenk::state {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::write_bytes;

TEST(NodeConfig, MissingFileGivesDefaults) {
  testing::TempDir dir;
  auto c = load_config_from(dir.path() / "brenkd.json");
  ASSERT_TRUE(c.has_value()) << c.error();
  // The defaulted operator== compares every member, so this covers the fields that are not checked
  // singly below.
  EXPECT_EQ(*c, NodeConfig{});
  EXPECT_FALSE(c->relay.has_value());
  EXPECT_FALSE(c->insecure_relay);
}

TEST(NodeConfig, MalformedFilesAreErrorsWithLineAndColumn) {
  struct Case {
    const char* name;
    std::string text;
    const char* want;
  } cases[] = {
      {"empty file", "", "EOF while parsing a value at line 1 column 0"},
      {"text after the value", "{}\n{}", "trailing characters at line 2 column 1"},
      {"byte-order mark", "\xef\xbb\xbf{}", "expected value at line 1 column 1"},
      {"relay as a number", "{\"relay\": 5}",
       "invalid type: integer `5`, expected a string at line 1 column 11"},
      {"insecureRelay as a string", "{\"insecureRelay\": \"yes\"}",
       "invalid type: string \"yes\", expected a boolean at line 1 column 23"},
      {"insecureRelay null", "{\"insecureRelay\": null}",
       "invalid type: null, expected a boolean at line 1 column 22"},
      {"token as an object", "{\"token\": {}}",
       "invalid type: map, expected a string at line 1 column 12"},
      {"duplicate key", "{\n  \"relay\": \"a\",\n  \"relay\": \"b\"\n}",
       "duplicate field `relay` at line 3 column 9"},
      {"duplicate key, escaped spelling", "{\"token\": null, \"t\\u006fken\": \"x\"}",
       "duplicate field `token` at line 1 column 28"},
      {"not an object", "[1]",
       "invalid type: sequence, expected struct NodeConfig at line 1 column 1"},
      {"trailing comma", "{\"relay\": \"a\",}", "trailing comma at line 1 column 15"},
      {"unterminated", "{\"relay\": \"a\"", "EOF while parsing an object at line 1 column 13"},
      {"bad unknown value", "{\"other\": tru}", "expected ident at line 1 column 14"},
      {"raw control character", "{\"relay\": \"a\tb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 13"},
      {"lone surrogate", "{\"relay\": \"\\udc00\"}",
       "lone leading surrogate in hex escape at line 1 column 18"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_config(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.want);
  }
}

TEST(NodeConfig, LoadErrorsNamePathAndLeaveTheFileAlone) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "brenkd.json";
  write_bytes(path, "{\"relay\": 1}");
  auto r = load_config_from(path);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            path.string() + ": invalid type: integer `1`, expected a string at line 1 column 11");
  EXPECT_EQ(read_bytes(path), "{\"relay\": 1}");

  // The byte 0xff never occurs in UTF-8. The load stops before the parser, so the message has no
  // line or column.
  write_bytes(path, "{\"token\": \"\xff\"}");
  r = load_config_from(path);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), path.string() + ": stream did not contain valid UTF-8");

  // A directory in place of the file is a read failure other than "not found", so it must be
  // reported and not turn into defaults.
  fs::remove(path);
  fs::create_directory(path);
  r = load_config_from(path);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), path.string() + ": " + directory_read_text());
}

// What the node writes is small; a state file that is an endless device or
// has grown far beyond that is refused after a bounded read, naming the file.
TEST(StateFiles, LoadersReadThroughACapAndNameTheFile) {
  testing::TempDir dir;
  const fs::path config = dir.path() / "brenkd.json";
  const fs::path key = dir.path() / "brenkd.key";
  const fs::path peers = dir.path() / "peers.json";
  // The three loaders have different result types; each wrapper reduces its own to one string,
  // "loaded" or the error, so that one table can hold them all.
  auto config_error = [&] {
    auto r = load_config_from(config);
    return r ? std::string("loaded") : r.error();
  };
  auto key_error = [&] {
    auto r = load_or_create_identity(key);
    return r ? std::string("loaded") : r.error();
  };
  auto peers_error = [&] {
    auto r = load_authorized_peers(peers);
    return r ? std::string("loaded") : r.error();
  };
  const std::string too_large = ": larger than 1048576 bytes";
  struct Case {
    const char* name;
    fs::path file;
    std::string content;  // empty: a file without end
    std::function<std::string()> load;
    std::string want;
  };
  // The cap is 1024 * 1024 = 1048576 bytes. Two braces around (1 << 20) - 2 spaces are exactly
  // that long and load; one more space makes 1048577 and is refused. The peers text, two brackets
  // around 1 << 20 spaces, has 1048578. The key loader reports a wrong length in its own words,
  // whether the file is endless or merely too long.
  const Case cases[] = {
      {"config at the cap", config, "{" + std::string((1 << 20) - 2, ' ') + "}", config_error,
       "loaded"},
      {"config past the cap", config, "{" + std::string((1 << 20) - 1, ' ') + "}", config_error,
       config.string() + too_large},
      {"config endless", config, "", config_error, config.string() + too_large},
      {"key endless", key, "", key_error, key.string() + ": expected 32 key bytes"},
      {"key far too long", key, std::string(1 << 20, 'k'), key_error,
       key.string() + ": expected 32 key bytes"},
      {"peers past the cap", peers, "[" + std::string(1 << 20, ' ') + "]", peers_error,
       peers.string() + too_large},
      {"peers endless", peers, "", peers_error, peers.string() + too_large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases share file names: "key endless" leaves its file where "key far too long" writes next,
    // so each case starts with the name free.
    fs::remove(c.file);
    if (c.content.empty()) {
      // Windows has no such file; the cases past the cap show the bound there.
      if (!make_endless_file(c.file)) continue;
    } else {
      write_bytes(c.file, c.content);
    }
    EXPECT_EQ(c.load(), c.want);
    // Loading must not truncate or rewrite the file, whether it was accepted or refused. Endless
    // files are left out of the size comparison.
    if (!c.content.empty()) {
      EXPECT_EQ(fs::file_size(c.file), c.content.size());
    }
  }
}

TEST(NodeConfig, AcceptsNullsUnknownKeysAndAnyEntitlement) {
  auto c = parse_config(
      " {\"relay\": null, \"extra\": {\"deep\": [1, 2.5, -3, 1e400000000000000000000]},"
      " \"insecureRelay\": true, \"entitlement\": null} \n");
  // 1e400000000000000000000 does not fit a double
  ASSERT_FALSE(c.has_value());
  // Column 49 is the first digit of the number, whereas type errors name the last character. The
  // number sits under an unknown key, which shows that ignored values are still checked.
  EXPECT_EQ(c.error(), "number out of range at line 1 column 49");

  // 18446744073709551616 is 2^64, one more than a 64-bit unsigned integer can hold, but well
  // within the range of a double, so it is accepted.
  c = parse_config(
      " {\"relay\": null, \"extra\": {\"deep\": [1, 2.5, -3, 18446744073709551616]},"
      " \"insecureRelay\": true, \"entitlement\": null} \n");
  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_FALSE(c->relay.has_value());
  EXPECT_TRUE(c->insecure_relay);
  EXPECT_FALSE(c->entitlement.has_value());
  // The nulls were read as absent and "extra" was dropped, which leaves the one member that is
  // always written.
  EXPECT_EQ(render_config(*c), "{\n  \"insecureRelay\": true\n}\n");

  // Values such as false and {} are present entitlements; null is the one JSON value that means
  // absent.
  for (const char* ent : {"7", "\"pro\"", "[1,\"a\"]", "false", "{}"}) {
    SCOPED_TRACE(ent);
    auto e = parse_config(std::string("{\"entitlement\": ") + ent + "}");
    ASSERT_TRUE(e.has_value()) << e.error();
    ASSERT_TRUE(e->entitlement.has_value());
    EXPECT_EQ(e->entitlement->dump(), nlohmann::json::parse(ent).dump());
  }
}

TEST(NodeConfig, RendersTheExactPrettyForm) {
  EXPECT_EQ(render_config(NodeConfig{}), "{\n  \"insecureRelay\": false\n}\n");

  NodeConfig c;
  c.relay = "https://relay.example/x";
  c.insecure_relay = true;
  c.node_key = "AAAA";
  // Holds a quote, a backslash, a newline, the control byte 0x01, a slash and a two-byte UTF-8
  // letter. The first four must come out escaped, the last two as they are.
  c.token = "t\"k\\\n\x01/\xc3\xa9";
  // The keys are given out of order and must come out sorted by bytes: a, b, c, f, n, plan. Inside
  // "b", z is 0x7a and so precedes the letter that starts with 0xc3. Empty arrays and objects stay
  // on one line.
  c.entitlement = nlohmann::json::parse(
      R"({"plan":"pro","b":{"\u00e9":"x/y","z":null},"a":[1,{},[]],"c":[],"n":-2,"f":1.5})");
  EXPECT_EQ(render_config(c),
            "{\n"
            "  \"relay\": \"https://relay.example/x\",\n"
            "  \"insecureRelay\": true,\n"
            "  \"nodeKey\": \"AAAA\",\n"
            "  \"token\": \"t\\\"k\\\\\\n\\u0001/\xc3\xa9\",\n"
            "  \"entitlement\": {\n"
            "    \"a\": [\n"
            "      1,\n"
            "      {},\n"
            "      []\n"
            "    ],\n"
            "    \"b\": {\n"
            "      \"z\": null,\n"
            "      \"\xc3\xa9\": \"x/y\"\n"
            "    },\n"
            "    \"c\": [],\n"
            "    \"f\": 1.5,\n"
            "    \"n\": -2,\n"
            "    \"plan\": \"pro\"\n"
            "  }\n"
            "}\n");

  // What is rendered parses back to the same configuration, and a file in
  // the canonical form is rewritten byte for byte.
  auto back = parse_config(render_config(c));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, c);
  EXPECT_EQ(render_config(*back), render_config(c));

  // An absent member disappears together with its key and comma, and an entitlement that is a
  // plain string follows its key on the same line.
  c.entitlement = nlohmann::json("plain");
  c.relay.reset();
  c.node_key.reset();
  EXPECT_EQ(render_config(c),
            "{\n  \"insecureRelay\": true,\n  \"token\": \"t\\\"k\\\\\\n\\u0001/\xc3\xa9\",\n"
            "  \"entitlement\": \"plain\"\n}\n");
}

// Gives each test its own home directory. Members are built in declaration order and destroyed in
// reverse, so home_ must stay above profile_: its path is needed to set the variable, and the
// variable's guard ends before the directory does.
class ConfigInHome : public ::testing::Test {
 protected:
  fs::path state() const { return home_.path() / ".brenk"; }

  testing::TempDir home_;
  testing::ScopedEnv profile_{"USERPROFILE", platform::utf8_path(home_.path())};
};

// NodeConfig has no place for unknown keys, so "other" is lost on the first save, while
// insecureRelay appears although the old file lacked it.
TEST_F(ConfigInHome, SaveDropsUnknownKeysAndLoadReadsItBack) {
  fs::create_directories(state());
  write_bytes(state() / "brenkd.json", "{\"other\": 1, \"token\": \"abc\"}");
  auto c = load_config();
  ASSERT_TRUE(c.has_value()) << c.error();
  auto written = save_config(*c);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(*written, state() / "brenkd.json");
  EXPECT_EQ(read_bytes(*written), "{\n  \"insecureRelay\": false,\n  \"token\": \"abc\"\n}\n");
  EXPECT_TRUE(is_private_file(*written));
}

TEST_F(ConfigInHome, UpdateSavesOnlyChangesAndNeverOnError) {
  // The state directory does not exist yet. Even an update that changes nothing creates it and the
  // lock file, both private, but no brenkd.json.
  auto r = update_config(state(), [](NodeConfig&) -> Result<bool> { return false; });
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(r->saved);
  EXPECT_FALSE(fs::exists(state() / "brenkd.json"));
  EXPECT_TRUE(is_private_file(state() / "brenkd.json.lock"));
  EXPECT_TRUE(is_private_dir(state()));

  r = update_config(state(), [](NodeConfig& c) -> Result<bool> {
    c.relay = "https://r";
    return true;
  });
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->saved);
  EXPECT_EQ(r->path, state() / "brenkd.json");
  const std::string before = read_bytes(r->path);
  EXPECT_EQ(before, "{\n  \"relay\": \"https://r\",\n  \"insecureRelay\": false\n}\n");

  // The edit is made before the failure, but to a copy in memory, so the file must keep its
  // earlier text.
  r = update_config(state(), [](NodeConfig& c) -> Result<bool> {
    c.relay = "changed but failed";
    return fail("no");
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "no");
  EXPECT_EQ(read_bytes(state() / "brenkd.json"), before);

  // When the file does not parse, the update ends before the callback runs; the callback must
  // never be given defaults in place of settings that could not be read.
  write_bytes(state() / "brenkd.json", "{");
  bool called = false;
  r = update_config(state(), [&](NodeConfig&) -> Result<bool> {
    called = true;
    return true;
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(called);
  EXPECT_EQ(read_bytes(state() / "brenkd.json"), "{");
}

// An array nested `depth` levels deep, built without recursion.
nlohmann::json nested_array(size_t depth) {
  // The empty array is already depth 1, so the loop wraps it depth - 1 times; a depth of 0 gives
  // the same result as 1.
  nlohmann::json v = nlohmann::json::array();
  for (size_t i = 1; i < depth; ++i) {
    nlohmann::json outer = nlohmann::json::array();
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  return v;
}

// Whatever a writer puts in the configuration, the file must load again: a
// value the loader would refuse is never written, and the old file stays.
TEST_F(ConfigInHome, SaveRefusesWhatTheLoaderCouldNotReadBack) {
  fs::create_directories(state());
  const fs::path file = state() / "brenkd.json";
  const std::string before = "{\"token\": \"keep\"}";
  // Each configuration is made when it is used: copying a nlohmann value
  // recurses once per level, so the deep ones are only ever moved.
  struct Case {
    const char* name;
    std::function<NodeConfig()> make;
    std::string want;  // the error after "{path}: not saved: "
  };
  auto with_entitlement = [](nlohmann::json e) {
    NodeConfig c;
    c.token = "t";
    c.entitlement = std::move(e);
    return c;
  };
  const std::string too_deep =
      "`entitlement` would nest deeper than 128 levels, more than the node reads back";
  // A string of kMaxConfigBytes letters would just fit by itself; its quotes and the rest of the
  // file push the text over the cap.
  const std::string too_large =
      "the file would be larger than 1048576 bytes, more than the node reads back";
  // The depth limit counts levels of the entitlement, not the object of the file around it. In the
  // object case, 127 arrays inside two objects make 129 levels and are refused; the value saved at
  // the end of the test has the same arrays inside one object, 128 levels, and passes.
  const Case cases[] = {
      {"depth 129", [&] { return with_entitlement(nested_array(129)); }, too_deep},
      {"depth 200000", [&] { return with_entitlement(nested_array(200000)); }, too_deep},
      {"deep inside an object",
       [&] {
         return with_entitlement({{"a", 1}, {"b", {{"c", nested_array(127)}}}});
       },
       too_deep},
      {"larger than the loader reads",
       [&] { return with_entitlement(std::string(kMaxConfigBytes, 'x')); }, too_large},
      // 36 KB of compact JSON, but over 2 MB in the file's indented form.
      {"indented form larger than the loader reads",
       [&] {
         // A 60-level array takes 119 lines, since its innermost [] stays on one. Their
         // indentation alone comes to 7438 bytes, so 300 such arrays need about 2.2 million.
         return with_entitlement(
             nlohmann::json(std::vector<nlohmann::json>(300, nested_array(60))));
       },
       too_large},
      {"not utf-8",
       [] {
         // The relay is set directly, without a parser that could refuse the byte. It is still
         // there after rendering, and the UTF-8 check on the finished text stops it.
         NodeConfig c;
         c.relay = "https://r\xff";
         return c;
       },
       "the file would not be valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(file, before);
    auto saved = save_config(c.make());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), file.string() + ": not saved: " + c.want);
    EXPECT_EQ(read_bytes(file), before);
    // The update path must refuse the same value: the callback succeeds and returns true, and it
    // is the save that fails.
    auto r = update_config(state(), [&](NodeConfig& n) -> Result<bool> {
      n = c.make();
      return true;
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(read_bytes(file), before);
  }

  // The deepest value the loader reads is saved and reads back equal.
  const NodeConfig deepest = with_entitlement({{"a", nested_array(127)}});
  auto saved = save_config(deepest);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  auto back = load_config();
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, deepest);
}

TEST_F(ConfigInHome, ConcurrentUpdatesLoseNothing) {
  // Each update re-reads the file under the lock, so increments made by two
  // writers at once all survive.
  constexpr int kPerThread = 25;
  auto bump = [&] {
    for (int i = 0; i < kPerThread; ++i) {
      auto r = update_config(state(), [](NodeConfig& c) -> Result<bool> {
        // The token serves as the counter. Absent counts as 0, so the first update creates the
        // file with "1".
        int n = c.token ? std::stoi(*c.token) : 0;
        c.token = std::to_string(n + 1);
        return true;
      });
      // ASSERT_TRUE returns from this function only, so a failure in one thread does not stop the
      // other.
      ASSERT_TRUE(r.has_value()) << r.error();
    }
  };
  std::thread a(bump), b(bump);
  a.join();
  b.join();
  auto c = load_config();
  ASSERT_TRUE(c.has_value()) << c.error();
  // Two threads of 25 updates give 50. An update working from a stale copy would write a number
  // already used and leave the total lower.
  EXPECT_EQ(c->token, std::to_string(2 * kPerThread));
}

}  // namespace
}  // namespace brenk::state
