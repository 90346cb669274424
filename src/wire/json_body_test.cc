/*
 * Runs the table-driven JSON codec through its public templates, decode_json and encode_json, with
 * the message structs the daemon and its clients exchange. The decoding rules are mostly tables of
 * body and expected verdict: each row goes through run_cases, which calls a decoder for one
 * message type and compares a plain bool. The encoding tests compare the exact text, since key
 * order, nulls and number forms are all part of the format. Some tests then feed encoded output
 * back into the decoder, so both directions are held to the same field tables. Each test builds
 * its own data and can run in any order.
 */
#include "wire/json_body.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "wire/messages.h"

namespace brenk::wire {
namespace {

// Gives a view of the characters, not a copy, so the text must outlive the decode call. Literals
// do, and a temporary std::string lives until the end of the full expression that decodes it. The
// length comes from the string_view, so NUL bytes inside a body are passed on and not taken as its
// end.
std::span<const uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Reduces the result to accepted or refused and drops the error text. Since the message type is a
// template argument and not part of the signature, decodes<Hello> and decodes<Spawn> have the same
// function type and fit the same pointer in DecodeCase.
template <class M>
bool decodes(std::string_view body) {
  return decode_json<M>(bytes(body)).has_value();
}

// Uses the one-argument encode_json, so M must have its own kTag. A failed encode comes back as
// the error in angle brackets: an encoded object starts with a brace, so this cannot match an
// expected body, and the reason shows up in the failed comparison.
template <class M>
std::string encoded(const M& msg) {
  auto f = encode_json(msg);
  if (!f) return "<" + f.error() + ">";
  return std::string(f->body.begin(), f->body.end());
}

struct DecodeCase {
  const char* name;
  bool (*decode)(std::string_view);
  // An owning std::string because some bodies contain NUL bytes and others are built at run time
  // with hundreds of thousands of characters.
  std::string body;
  bool want;
};

// EXPECT and not ASSERT, so one wrong row does not hide those after it. The trace names the row,
// because the failure itself would just show two bools.
void run_cases(const std::vector<DecodeCase>& cases) {
  for (const auto& c : cases) {
    // The cut at 120 characters keeps the deeply nested bodies from flooding the log; a shorter
    // body, even an empty one, is shown whole.
    SCOPED_TRACE(std::string(c.name) + ": " + c.body.substr(0, 120));
    EXPECT_EQ(c.decode(c.body), c.want);
  }
}

// One acceptable body per request type, with extra rows where the shape can vary. The two Spawn
// rows differ by the keys that may be left out, such as cwd, shell and ringBytes. An empty uuid
// list is accepted because decode_value resizes the vector to 0 and its loop then has nothing to
// refuse. Making one of the omitted keys required would turn a row here false.
TEST(DecodeJson, EveryRequestDecodesAGoodBody) {
  run_cases({
      {"Hello", decodes<Hello>, R"({"id":1,"op":"hello","proto":1,"appPid":42})", true},
      {"OpOnly", decodes<OpOnly>, R"({"id":1,"op":"listSessions"})", true},
      {"Spawn minimal", decodes<Spawn>,
       R"({"id":1,"op":"spawn","uuid":"u","kind":"shell","cols":80,"rows":24})", true},
      {"Spawn full", decodes<Spawn>,
       R"({"id":1,"op":"spawn","uuid":"u","kind":"shell","cwd":"/tmp","cols":80,"rows":24,)"
       R"("shell":"/bin/sh","sshUser":"a","sshHost":"h","execCmd":"ls","ringBytes":1024,)"
       R"("brenkId":"b","wingId":"w"})",
       true},
      {"Attach", decodes<Attach>,
       R"({"id":2,"op":"attach","uuid":"u","sinceOffset":100,"cols":80,"rows":24})", true},
      {"Resize", decodes<Resize>, R"({"id":3,"op":"resize","uuid":"u","cols":1,"rows":2})", true},
      {"Detach", decodes<Detach>, R"({"id":4,"op":"detach","uuids":["a","b"]})", true},
      {"Detach empty list", decodes<Detach>, R"({"id":4,"op":"detach","uuids":[]})", true},
      {"Kill", decodes<Kill>, R"({"id":5,"op":"kill","uuid":"u"})", true},
      {"TakeWrite", decodes<TakeWrite>, R"({"id":6,"op":"take","uuid":"u"})", true},
      {"ReleaseWrite", decodes<ReleaseWrite>, R"({"uuid":"u"})", true},
      {"WriteTempFile", decodes<WriteTempFile>, R"({"id":7,"dataB64":"aGk=","ext":"png"})", true},
      {"ListDir", decodes<ListDir>, R"({"id":8,"path":"/"})", true},
      {"PreviewFile", decodes<PreviewFile>, R"({"id":9,"path":"/a","maxBytes":4096})", true},
      {"CurrentDir", decodes<CurrentDir>, R"({"id":10})", true},
      {"WriteFile", decodes<WriteFile>, R"({"id":11,"path":"/a","contents":"x"})", true},
      {"MovePath", decodes<MovePath>, R"({"id":12,"src":"/a","dst":"/b"})", true},
      {"RemovePath", decodes<RemovePath>, R"({"id":13,"path":"/a"})", true},
      {"StatPath", decodes<StatPath>, R"({"id":14,"path":"/a"})", true},
      {"PullFile", decodes<PullFile>, R"({"id":15,"path":"/a","offset":0,"len":65536})", true},
      {"MkdirPath", decodes<MkdirPath>, R"({"id":16,"path":"/a"})", true},
      {"CopyPath", decodes<CopyPath>, R"({"id":17,"src":"/a","dst":"/b"})", true},
  });
}

// Absent and null take the same path, since member() returns nullptr for both and the field's
// presence then decides. That is why a null appPid fails in Hello while a null id passes in
// TakeWrite. In the unknown-keys row "Path" differs from "path" by case, so its number is ignored
// and not a type error, and the key "a" given twice inside the ignored "x" does no harm either.
TEST(DecodeJson, KeyPresenceRules) {
  run_cases({
      {"missing required", decodes<Hello>, R"({"id":1,"op":"x","proto":1})", false},
      {"null required", decodes<Hello>, R"({"id":1,"op":"x","proto":1,"appPid":null})", false},
      {"any op text", decodes<Hello>, R"({"id":1,"op":"\u0000\"?","proto":2,"appPid":0})", true},
      {"Kill without op", decodes<Kill>, R"({"id":5,"uuid":"u"})", false},
      {"Spawn without kind", decodes<Spawn>, R"({"id":1,"op":"s","uuid":"u","cols":80,"rows":24})",
       false},
      {"Spawn null optionals", decodes<Spawn>,
       R"({"id":1,"op":"s","uuid":"u","kind":"k","cwd":null,"cols":80,"rows":24,"shell":null,)"
       R"("ringBytes":null})",
       true},
      {"TakeWrite without uuid", decodes<TakeWrite>, R"({"id":1,"op":""})", false},
      {"TakeWrite null id", decodes<TakeWrite>, R"({"id":null,"uuid":"u"})", true},
      {"CurrentDir empty object", decodes<CurrentDir>, "{}", false},
      {"Detach null uuids", decodes<Detach>, R"({"id":4,"op":"d","uuids":null})", false},
      {"unknown keys with any value", decodes<ListDir>,
       R"({"x":{"a":[1,{"b":null}],"a":2},"id":8,"Path":7,"path":"/","y":-1.5e300,"z":"\u00e9"})",
       true},
      {"keys are case-sensitive", decodes<ListDir>, R"({"ID":8,"path":"/"})", false},
  });
}

TEST(DecodeJson, DuplicateKeysAreUndecodable) {
  run_cases({
      {"known key twice", decodes<ListDir>, R"({"id":8,"path":"/a","path":"/b"})", false},
      {"same value twice", decodes<ListDir>, R"({"id":8,"id":8,"path":"/"})", false},
      {"unknown key twice", decodes<ListDir>, R"({"id":8,"path":"/","x":1,"x":1})", false},
      {"twice through an escape", decodes<ListDir>, R"({"id":8,"path":"/","\u0069d":8})", false},
      {"duplicate in a nested known object", decodes<PathStat>,
       R"({"id":1,"entry":{"name":"a","name":"b","path":"p","isDir":false,"size":0}})", false},
  });
}

// Each width is tested at its limit and one step past it: 65535 fits cols and 65536 does not. The
// spelling counts as well as the value, so 1.0 and 1e2 are refused although both are whole
// numbers. Whether a minus sign is allowed depends on the member: -1 is fine for sinceOffset in
// Attach but not for offset in PullFile. 08 and +8 are not JSON numbers at all.
TEST(DecodeJson, IntegerRules) {
  run_cases({
      {"u16 max", decodes<Resize>, R"({"id":1,"op":"","uuid":"u","cols":65535,"rows":0})", true},
      {"Resize cols 0", decodes<Resize>, R"({"id":1,"op":"","uuid":"u","cols":0,"rows":0})", true},
      {"Resize cols 65536", decodes<Resize>, R"({"id":1,"op":"","uuid":"u","cols":65536,"rows":0})",
       false},
      {"u32 max", decodes<ListDir>, R"({"id":4294967295,"path":"/"})", true},
      {"u32 max + 1", decodes<ListDir>, R"({"id":4294967296,"path":"/"})", false},
      {"u64 max", decodes<PreviewFile>, R"({"id":1,"path":"/","maxBytes":18446744073709551615})",
       true},
      {"u64 max + 1", decodes<PreviewFile>,
       R"({"id":1,"path":"/","maxBytes":18446744073709551616})", false},
      {"i64 min", decodes<Attach>,
       R"({"id":1,"op":"","uuid":"u","sinceOffset":-9223372036854775808,"cols":1,"rows":1})", true},
      {"i64 min - 1", decodes<Attach>,
       R"({"id":1,"op":"","uuid":"u","sinceOffset":-9223372036854775809,"cols":1,"rows":1})",
       false},
      {"i64 max", decodes<Attach>,
       R"({"id":1,"op":"","uuid":"u","sinceOffset":9223372036854775807,"cols":1,"rows":1})", true},
      {"i64 max + 1", decodes<Attach>,
       R"({"id":1,"op":"","uuid":"u","sinceOffset":9223372036854775808,"cols":1,"rows":1})", false},
      {"Attach sinceOffset -1", decodes<Attach>,
       R"({"id":1,"op":"","uuid":"u","sinceOffset":-1,"cols":1,"rows":1})", true},
      {"PullFile negative offset", decodes<PullFile>, R"({"id":1,"path":"/","offset":-1,"len":1})",
       false},
      {"negative unsigned", decodes<ListDir>, R"({"id":-5,"path":"/"})", false},
      {"fraction", decodes<ListDir>, R"({"id":1.0,"path":"/"})", false},
      {"fraction .5", decodes<ListDir>, R"({"id":1.5,"path":"/"})", false},
      {"exponent", decodes<ListDir>, R"({"id":1e2,"path":"/"})", false},
      {"exponent upper case", decodes<ListDir>, R"({"id":1E2,"path":"/"})", false},
      {"string for int", decodes<ListDir>, R"({"id":"8","path":"/"})", false},
      {"bool for int", decodes<ListDir>, R"({"id":true,"path":"/"})", false},
      {"leading zero", decodes<ListDir>, R"({"id":08,"path":"/"})", false},
      {"leading plus", decodes<ListDir>, R"({"id":+8,"path":"/"})", false},
      {"WriteFile 64-bit id", decodes<WriteFile>, R"({"id":5000000000,"path":"/a","contents":""})",
       true},
  });
}

// List elements have no presence rule: decode_value hands a null in uuids straight to the string
// read, which refuses it. For UTF-8, C0 AF is an overlong form of the slash and ED A0 80 encodes a
// surrogate, so both fail like a stray FF. Bad bytes also fail in keys and values that would
// otherwise be ignored. The NUL rows append the byte to a std::string, because a NUL inside a
// plain literal would end the text early.
TEST(DecodeJson, TypeAndSyntaxRules) {
  run_cases({
      {"number for string", decodes<ListDir>, R"({"id":1,"path":5})", false},
      {"array for string", decodes<ListDir>, R"({"id":1,"path":["/"]})", false},
      {"number in uuid list", decodes<Detach>, R"({"id":1,"op":"","uuids":["a",1]})", false},
      {"null in uuid list", decodes<Detach>, R"({"id":1,"op":"","uuids":[null]})", false},
      {"string for list", decodes<Detach>, R"({"id":1,"op":"","uuids":"a"})", false},
      {"whitespace around", decodes<ListDir>, " \t\r\n{ \"id\" : 1 , \"path\" : \"/\" }\n\t ",
       true},
      {"trailing garbage", decodes<ListDir>, R"({"id":1,"path":"/"}x)", false},
      {"second object", decodes<ListDir>, R"({"id":1,"path":"/"}{})", false},
      {"trailing NUL", decodes<ListDir>, std::string(R"({"id":1,"path":"/"})") + '\0', false},
      {"garbage after NUL", decodes<ListDir>, std::string(R"({"id":1,"path":"/"})") + '\0' + "x",
       false},
      {"NUL between tokens", decodes<ListDir>, std::string(R"({"id":1,)") + '\0' + R"("path":"/"})",
       false},
      {"byte order mark", decodes<ListDir>, "\xEF\xBB\xBF{\"id\":1,\"path\":\"/\"}", false},
      {"empty body", decodes<ListDir>, "", false},
      {"top-level array", decodes<ListDir>, R"([{"id":1,"path":"/"}])", false},
      {"top-level null", decodes<ListDir>, "null", false},
      {"top-level string", decodes<ListDir>, R"("x")", false},
      {"truncated", decodes<ListDir>, R"({"id":1,"path":"/")", false},
      {"comment", decodes<ListDir>, R"({"id":1,/*c*/"path":"/"})", false},
      {"single quotes", decodes<ListDir>, R"({'id':1,"path":"/"})", false},
      {"trailing comma", decodes<ListDir>, R"({"id":1,"path":"/",})", false},
      {"escapes in strings", decodes<ListDir>,
       R"({"id":1,"path":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"})", true},
      {"raw control char in string", decodes<ListDir>, "{\"id\":1,\"path\":\"a\nb\"}", false},
      {"lone surrogate escape", decodes<ListDir>, R"({"id":1,"path":"\ud800"})", false},
      {"invalid UTF-8 in string", decodes<ListDir>, "{\"id\":1,\"path\":\"\xff\"}", false},
      {"overlong UTF-8 in string", decodes<ListDir>, "{\"id\":1,\"path\":\"\xc0\xaf\"}", false},
      {"encoded surrogate in string", decodes<ListDir>, "{\"id\":1,\"path\":\"\xed\xa0\x80\"}",
       false},
      {"invalid UTF-8 in unknown key", decodes<ListDir>, "{\"id\":1,\"path\":\"/\",\"\xfe\":1}",
       false},
      {"invalid UTF-8 in unknown value", decodes<ListDir>,
       "{\"id\":1,\"path\":\"/\",\"x\":\"\x80\"}", false},
      {"valid non-ASCII", decodes<ListDir>, "{\"id\":1,\"path\":\"/h\xc3\xa9/\xf0\x9f\x98\x80\"}",
       true},
  });
}

// What matters is where the nesting sits. Under an unknown key the value is checked for syntax and
// dropped, so 100000 balanced levels are accepted; as the value of path or entry the same text is
// refused, and so is an unclosed run of brackets. A parser or destructor using one stack frame per
// level could overflow the stack here and end the whole test program.
TEST(DecodeJson, HostileNestingNeitherCrashesNorRecurses) {
  const std::string open_arrays(100000, '[');
  const std::string close_arrays(100000, ']');
  std::string objects;
  // Builds 100000 objects, each the value of "a" in the one around it, with the number 1 in the
  // innermost.
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  objects += "1" + std::string(100000, '}');
  run_cases({
      {"deep arrays at top", decodes<ListDir>, open_arrays + close_arrays, false},
      {"deep arrays as a known value", decodes<ListDir>,
       R"({"id":1,"path":)" + open_arrays + close_arrays + "}", false},
      {"deep arrays under an unknown key", decodes<ListDir>,
       R"({"id":1,"path":"/","x":)" + open_arrays + close_arrays + "}", true},
      {"deep objects under an unknown key", decodes<ListDir>,
       R"({"id":1,"path":"/","x":)" + objects + "}", true},
      {"deep objects as a known value", decodes<PathStat>, R"({"id":1,"entry":)" + objects + "}",
       false},
      {"unclosed deep arrays", decodes<ListDir>, R"({"id":1,"path":"/","x":)" + open_arrays, false},
  });
}

TEST(DecodeJson, ValuesAndDefaults) {
  // The body leaves out id and op, so the members must show their initial values, 0 and the empty
  // string.
  auto tw = decode_json<TakeWrite>(bytes(R"({"uuid":"U"})"));
  ASSERT_TRUE(tw) << tw.error();
  EXPECT_EQ(tw->id, 0u);
  EXPECT_EQ(tw->op, "");
  EXPECT_EQ(tw->uuid, "U");

  // cwd is given as null and shell is left out; both must end as an empty optional, so the reader
  // cannot tell the two apart.
  auto spawn = decode_json<Spawn>(bytes(
      R"({"id":7,"op":"o","uuid":"u","kind":"k","cwd":null,"cols":80,"rows":24,"ringBytes":5})"));
  // ASSERT stops the test here on failure, which matters because the lines below dereference the
  // result.
  ASSERT_TRUE(spawn) << spawn.error();
  EXPECT_EQ(spawn->id, 7u);
  EXPECT_FALSE(spawn->cwd.has_value());
  EXPECT_FALSE(spawn->shell.has_value());
  EXPECT_EQ(spawn->ringBytes, std::optional<uint64_t>(5));
  EXPECT_EQ(spawn->cols, 80);

  auto attach = decode_json<Attach>(
      bytes(R"({"id":1,"op":"","uuid":"u","sinceOffset":-1,"cols":0,"rows":0})"));
  ASSERT_TRUE(attach);
  EXPECT_EQ(attach->sinceOffset, -1);

  // 5000000000 is above 4294967295, the largest 32-bit value. If the id were narrowed on the way
  // it would come out as 705032704, and the reply below would carry the wrong number.
  auto wf = decode_json<WriteFile>(bytes(R"({"id":5000000000,"path":"/a","contents":"\u0000x"})"));
  ASSERT_TRUE(wf);
  EXPECT_EQ(wf->id, 5000000000u);
  EXPECT_EQ(wf->contents, std::string("\0x", 2));
  EXPECT_EQ(encoded(FileWritten{.id = wf->id}), R"({"id":5000000000})");

  auto detach = decode_json<Detach>(bytes(R"({"id":1,"op":"","uuids":["a","B"]})"));
  ASSERT_TRUE(detach);
  EXPECT_EQ(detach->uuids, (std::vector<std::string>{"a", "B"}));
}

// Members not named in an initialiser keep their defaults, and the expected text pins those too:
// Ok writes "ok":true, Exited writes its op, and both Exited and WriterChanged write id 0. A new
// field, or a changed order in a table, has to be matched here.
TEST(EncodeJson, EveryReplyWritesAllKeysInOrder) {
  SessionInfo session{.uuid = "0190a0b0-0000-7000-8000-000000000001",
                      .kind = "shell",
                      .cwd = "/home/u",
                      .alive = true,
                      .totalWritten = 12,
                      .spawnedAt = -5,
                      .cpu = 12.5f};
  PeerInfo peer{.id = "abc", .idShort = "abc", .connType = "none", .port = 443};
  // osLong, cpuBrand, cpuVendor and cpuFrequencyMhz are left unset on purpose of the expected
  // text, which has them as null and not missing.
  SystemInfo sys{.platform = "linux",
                 .arch = "x86_64",
                 .osName = "Linux",
                 .osVersion = "12 (6.1.0)",
                 .kernelVersion = "6.1.0",
                 .physicalCores = 4,
                 .logicalCores = 8,
                 .totalMemoryBytes = 1024,
                 .uptimeSecs = 99};
  // Both sides are finished strings by the time the loop runs. One expected piece uses the
  // delimiter x in its raw literal, because the version text "12 (6.1.0)" contains a closing
  // parenthesis followed by a quote, which would end an ordinary raw literal.
  struct Case {
    std::string got;
    std::string want;
  } cases[] = {
      {encoded(HelloOk{.id = 1,
                       .proto = 1,
                       .daemonPid = 9,
                       .sessionCount = 2,
                       .epoch = "e",
                       .sinkId = 3,
                       .daemonVersion = "0.1.14",
                       .system = sys}),
       R"({"id":1,"proto":1,"daemonPid":9,"sessionCount":2,"epoch":"e","sinkId":3,)"
       R"("daemonVersion":"0.1.14","system":{"platform":"linux","arch":"x86_64",)"
       R"x("osName":"Linux","osVersion":"12 (6.1.0)","osLong":null,"kernelVersion":"6.1.0",)x"
       R"("cpuBrand":null,"cpuVendor":null,"cpuFrequencyMhz":null,"physicalCores":4,)"
       R"("logicalCores":8,"totalMemoryBytes":1024,"uptimeSecs":99}})"},
      {encoded(Error{.id = 7, .code = "unimplemented", .msg = "reserved for v2"}),
       R"({"id":7,"code":"unimplemented","msg":"reserved for v2"})"},
      {encoded(Spawned{.id = 1, .uuid = "{U}"}),
       R"({"id":1,"uuid":"{U}","shellPid":null,"reused":false})"},
      {encoded(Spawned{.id = 1, .uuid = "u", .shellPid = 4242, .reused = true}),
       R"({"id":1,"uuid":"u","shellPid":4242,"reused":true})"},
      {encoded(Attached{.id = 2,
                        .uuid = "u",
                        .fromOffset = 3,
                        .toOffset = 4,
                        .epoch = "e",
                        .reset = true,
                        .droppedBytes = 5}),
       R"({"id":2,"uuid":"u","shellPid":null,"fromOffset":3,"toOffset":4,"epoch":"e",)"
       R"("reset":true,"droppedBytes":5})"},
      {encoded(Exited{.uuid = "u", .code = -1}), R"({"id":0,"op":"exited","uuid":"u","code":-1})"},
      {encoded(Ok{.id = 3}), R"({"id":3,"ok":true})"},
      {encoded(SessionList{.id = 4}), R"({"id":4,"sessions":[]})"},
      {encoded(SessionList{.id = 4, .sessions = {session, SessionInfo{}}}),
       R"({"id":4,"sessions":[{"uuid":"0190a0b0-0000-7000-8000-000000000001","shellPid":null,)"
       R"("kind":"shell","cwd":"/home/u","execCmd":null,"alive":true,"totalWritten":12,)"
       R"("spawnedAt":-5,"brenkId":null,"wingId":null,"cpu":12.5,"memoryBytes":null},)"
       R"({"uuid":"","shellPid":null,"kind":"","cwd":null,"execCmd":null,"alive":false,)"
       R"("totalWritten":0,"spawnedAt":0,"brenkId":null,"wingId":null,"cpu":null,)"
       R"("memoryBytes":null}]})"},
      {encoded(WriterChanged{.uuid = "u"}), R"({"id":0,"uuid":"u","writer":null})"},
      {encoded(WriterChanged{.uuid = "u", .writer = 18446744073709551615u}),
       R"({"id":0,"uuid":"u","writer":18446744073709551615})"},
      {encoded(TempFileWritten{.id = 5, .path = "/tmp/p.png"}), R"({"id":5,"path":"/tmp/p.png"})"},
      {encoded(DirListing{.id = 6, .path = "/", .entries = {{"a", "/a", true, 0}}}),
       R"({"id":6,"path":"/","parent":null,"entries":[{"name":"a","path":"/a","isDir":true,)"
       R"("size":0}]})"},
      {encoded(FilePreview{.id = 7, .content = "hi", .size = 2}),
       R"({"id":7,"content":"hi","size":2,"tooLarge":false,"binary":false})"},
      {encoded(CurrentDirPath{.id = 8, .path = "/home"}), R"({"id":8,"path":"/home"})"},
      {encoded(PeerStatus{.id = 9}), R"({"id":9,"peers":[]})"},
      {encoded(PeerStatus{.id = 9, .peers = {peer}}),
       R"({"id":9,"peers":[{"id":"abc","idShort":"abc","connType":"none","rttMs":null,)"
       R"("ip":null,"port":443,"relayUrl":null}]})"},
      {encoded(FileWritten{.id = 10}), R"({"id":10})"},
      {encoded(PathMoved{.id = 11}), R"({"id":11})"},
      {encoded(PathRemoved{.id = 12}), R"({"id":12})"},
      {encoded(PathStat{.id = 13, .entry = {"f", "/f", false, 77}}),
       R"({"id":13,"entry":{"name":"f","path":"/f","isDir":false,"size":77}})"},
      {encoded(PushAck{.id = 14}), R"({"id":14})"},
      {encoded(DirCreated{.id = 15}), R"({"id":15})"},
      {encoded(PathCopied{.id = 16}), R"({"id":16})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// The tags are written as numbers, so renumbering the enum fails here and does not silently change
// what goes over the wire. The second call names a tag for OpOnly, and the body must stay just the
// message's own keys.
TEST(EncodeJson, UsesTheMessageTagOrTheGivenOne) {
  auto ok_frame = encode_json(Ok{.id = 1});
  ASSERT_TRUE(ok_frame);
  EXPECT_EQ(ok_frame->tag, 134);
  auto op_only = encode_json(Tag::KillAll, OpOnly{.id = 2, .op = "killAll"});
  ASSERT_TRUE(op_only);
  EXPECT_EQ(op_only->tag, 8);
  EXPECT_EQ(std::string(op_only->body.begin(), op_only->body.end()), R"({"id":2,"op":"killAll"})");
}

// The content alone already fills kMaxBody, so the braces, keys and quotes around it push the body
// over the limit. The size is checked after the whole body has been written.
TEST(EncodeJson, RefusesABodyOverMaxFrame) {
  FilePreview big{.id = 1, .content = std::string(kMaxBody, 'a')};
  auto f = encode_json(big);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error(), "frame exceeds MAX_FRAME");
}

TEST(EncodeJson, StringEscapes) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain /path", R"("plain /path")"},
      {"\"\\", R"("\"\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      // Ill-formed UTF-8 never reaches the wire: one U+FFFD per maximal bad part.
      {"a\xff"
       "b",
       "\"a\xef\xbf\xbd"
       "b\""},
      {"\xe2\x82", "\"\xef\xbf\xbd\""},
      {"\xe2\x82x", "\"\xef\xbf\xbdx\""},
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(encoded(CurrentDirPath{.id = 0, .path = c.in}), R"({"id":0,"path":)" + c.want + "}");
  }
}

// The rows fix where the notation changes: 1e12 is written out and 1e13 is not, 1e-6 is written
// out and 1e-7 is not. They also show what shortest means: 123456.789f is stored as
// 123456.7890625, and 123456.79 is enough to find it again, while 123456.8 would read back as a
// different float.
TEST(EncodeJson, CpuFloatForms) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in;
    const char* want;
  } cases[] = {
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {12.5f, "12.5"},
      {1.0f, "1.0"},
      {100.0f, "100.0"},
      {0.1f, "0.1"},
      {0.3f, "0.3"},
      {-2.5f, "-2.5"},
      {123456.789f, "123456.79"},
      {16777216.0f, "16777216.0"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},
      {1.5e13f, "1.5e13"},
      {1e-6f, "0.000001"},
      {1.25e-6f, "0.00000125"},
      {1e-7f, "1e-7"},
      {3.4028235e38f, "3.4028235e38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {inf, "null"},
      {-inf, "null"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    SessionInfo s;
    s.cpu = c.in;
    const std::string body = encoded(SessionList{.id = 0, .sessions = {s}});
    const std::string key = R"("cpu":)";
    const auto at = body.find(key) + key.size();
    // In the table cpu is followed by memoryBytes, so the next comma ends the number: from
    // "cpu":12.5,"memoryBytes" this takes 12.5. If cpu became the last key, the search would need
    // another end mark.
    const std::string got = body.substr(at, body.find(',', at) - at);
    EXPECT_EQ(got, c.want);
    // Infinities and NaN are written as null, which reads back as an empty optional, so they have
    // no value to compare.
    if (std::isfinite(c.in)) {
      // The shortest form reads back as the same 32-bit value.
      auto back = decode_json<SessionList>(bytes(body));
      ASSERT_TRUE(back) << back.error();
      // An empty optional would compare unequal, so this also proves that cpu was read. It does
      // not tell -0.0 from 0.0, which compare equal; the text comparison above covers the sign.
      EXPECT_EQ(back->sessions.at(0).cpu, c.in);
    }
  }
}

TEST(DecodeJson, FloatOutsideThe32BitRangeIsRefused) {
  // Stops right after the cpu key. Each case adds a value and then closes the session object, the
  // list and the body.
  const std::string head = R"({"id":0,"sessions":[{"uuid":"u","kind":"k","alive":true,)"
                           R"("totalWritten":0,"spawnedAt":0,"cpu":)";
  EXPECT_TRUE(decodes<SessionList>(head + "3.4e38}]}"));
  EXPECT_TRUE(decodes<SessionList>(head + "3.40282356e38}]}"));  // rounds to the largest float
  // The largest float is about 3.40282347e38, and values from about 3.40282357e38 upwards round to
  // infinity. This one lies above that point, the one before it just below.
  EXPECT_FALSE(decodes<SessionList>(head + "3.4028236e38}]}"));
  // A float member also takes a number written as an integer, although the reverse, 1.0 for an
  // integer, is refused.
  EXPECT_TRUE(decodes<SessionList>(head + "7}]}"));
  EXPECT_FALSE(decodes<SessionList>(head + "1e300}]}"));
  EXPECT_FALSE(decodes<SessionList>(head + "-1e39}]}"));
  EXPECT_FALSE(decodes<SessionList>(head + "\"1.5\"}]}"));
}

TEST(EncodeJson, RepliesReadBackUnchanged) {
  // What the daemon writes, a client reads back with the same tables.
  SessionList list{.id = 3,
                   .sessions = {SessionInfo{.uuid = "u\n\"",
                                            .shellPid = 12,
                                            .kind = "k",
                                            .execCmd = "ls -l",
                                            .totalWritten = 18446744073709551615u,
                                            .spawnedAt = std::numeric_limits<int64_t>::min(),
                                            .wingId = "w",
                                            .cpu = 0.3f,
                                            .memoryBytes = 1}}};
  // The values are picked to break on a careless round trip: the uuid needs escapes for its
  // newline and quote, and the 64-bit extremes test full integer precision, as
  // 18446744073709551615 would become 18446744073709551616 if it passed through a double.
  auto frame = encode_json(list);
  ASSERT_TRUE(frame);
  auto back = decode_json<SessionList>(frame->body);
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->sessions.size(), 1u);
  const auto& s = back->sessions[0];
  EXPECT_EQ(s.uuid, "u\n\"");
  EXPECT_EQ(s.shellPid, std::optional<uint32_t>(12));
  EXPECT_EQ(s.execCmd, std::optional<std::string>("ls -l"));
  // cwd was never set, so it travels as an explicit null and must come back empty, not as an empty
  // string.
  EXPECT_FALSE(s.cwd.has_value());
  EXPECT_EQ(s.totalWritten, 18446744073709551615u);
  EXPECT_EQ(s.spawnedAt, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(s.cpu, std::optional<float>(0.3f));
}

}  // namespace
}  // namespace brenk::wire
