/*
 * Describes JSON message bodies as plain structs with default values and no behaviour beyond a
 * static table, fields(), that ties key text to member pointers. An incoming frame's tag picks the
 * struct to decode into; a reply takes the way back, with kTag naming its frame and the table
 * giving its JSON. Nested objects have neither kTag nor kName, because they travel only inside
 * another message and are declared before the messages that hold them by value. The structs share
 * no state, and checks on meaning, such as UUID syntax or size limits, are left to the handlers.
 */
#pragma once
// The message catalogue: one struct per JSON message, named as the message,
// whose members are named exactly as the JSON keys. Each struct lists its
// keys once, in wire order, in fields(); the decoder and encoder come from
// that table (wire/json_body.h).
//
// How to use it:
//
//   #include "wire/messages.h"   // messages, decode_json, encode_json, raw bodies
//   #include "wire/send.h"       // send_json, send_error
//
//   Result<M> decode_json<M>(std::span<const uint8_t> body)
//       Strict request decoding. On failure a handler answers
//       send_error(sink, 0, "protocol", "bad " + std::string(M::kName)).
//   Result<Frame> encode_json(Tag, const M&) / encode_json(const M&)
//       Compact encoding, keys in table order, every key written.
//   bool send_json(const Sink&, const M&) / send_json(const Sink&, Tag, const M&)
//       Encode and put without blocking; nothing is sent when encoding fails.
//   bool send_error(const Sink&, uint32_t id, std::string_view code, std::string_view msg)
//
//   Raw bodies (wire/raw.h): decode_input (Input; also Output/Replay),
//   decode_push_file, decode_file_chunk, make_output_frame, make_input_frame,
//   make_push_file_frame, make_file_chunk and the read-in-place pair
//   start_file_chunk / finish_file_chunk.
//
// Types: u16 uint16_t, u32 uint32_t, u64 uint64_t, i64 int64_t, i32 int32_t,
// f32 float; UUID texts stay std::string (handlers parse them with
// Uuid::parse and answer "bad uuid"); "optional" and "or null" are
// std::optional. Request keys that are optional with a default (TakeWrite and
// ReleaseWrite `id` and `op`) are plain members holding the default.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "wire/frame.h"
#include "wire/json_body.h"
#include "wire/raw.h"

namespace brenk::wire {

// ---------------------------------------------------------------------------
// Nested objects

// A directory entry or a stat result.
struct Entry {
  // DirListing carries a vector of these and PathStat a single one, so a change to a key here
  // changes both bodies.
  std::string name;
  std::string path;
  bool isDir = false;
  uint64_t size = 0;

  // A new member needs a row here too: without one it still compiles, but it is neither read from
  // nor written to the JSON.
  static constexpr auto fields() {
    // Row order sets the order of the encoded keys; the order of the member declarations has no
    // effect on it.
    return std::tuple{req("name", &Entry::name), req("path", &Entry::path),
                      req("isDir", &Entry::isDir), req("size", &Entry::size)};
  }
};

// One terminal session in a SessionList.
struct SessionInfo {
  std::string uuid;
  // Empty means that no pid is given, which stays distinct from a pid of 0. When encoding, the key
  // is still written, as null.
  std::optional<uint32_t> shellPid;
  std::string kind;
  std::optional<std::string> cwd;
  std::optional<std::string> execCmd;
  bool alive = false;
  uint64_t totalWritten = 0;
  int64_t spawnedAt = 0;
  std::optional<std::string> brenkId;
  std::optional<std::string> wingId;
  // Kept optional so that a real reading of 0.0 can be told from no reading at all; the same holds
  // for memoryBytes and 0.
  std::optional<float> cpu;
  std::optional<uint64_t> memoryBytes;

  // messages_test.cc expects exactly 12 rows here, so adding or dropping a key means changing that
  // count as well.
  static constexpr auto fields() {
    return std::tuple{req("uuid", &SessionInfo::uuid),
                      opt("shellPid", &SessionInfo::shellPid),
                      req("kind", &SessionInfo::kind),
                      opt("cwd", &SessionInfo::cwd),
                      opt("execCmd", &SessionInfo::execCmd),
                      req("alive", &SessionInfo::alive),
                      req("totalWritten", &SessionInfo::totalWritten),
                      req("spawnedAt", &SessionInfo::spawnedAt),
                      opt("brenkId", &SessionInfo::brenkId),
                      opt("wingId", &SessionInfo::wingId),
                      opt("cpu", &SessionInfo::cpu),
                      opt("memoryBytes", &SessionInfo::memoryBytes)};
  }
};

// One connected peer in a PeerStatus.
struct PeerInfo {
  std::string id;
  std::string idShort;
  std::string connType;
  std::optional<uint64_t> rttMs;
  // Nothing in the table ties ip, port and relayUrl together, so a reader has to test each of them
  // before use, even when another one is set.
  std::optional<std::string> ip;
  std::optional<uint16_t> port;
  std::optional<std::string> relayUrl;

  static constexpr auto fields() {
    return std::tuple{req("id", &PeerInfo::id),
                      req("idShort", &PeerInfo::idShort),
                      req("connType", &PeerInfo::connType),
                      opt("rttMs", &PeerInfo::rttMs),
                      opt("ip", &PeerInfo::ip),
                      opt("port", &PeerInfo::port),
                      opt("relayUrl", &PeerInfo::relayUrl)};
  }
};

// The machine description sent in HelloOk (13 keys).
struct SystemInfo {
  std::string platform;
  std::string arch;
  std::string osName;
  std::string osVersion;
  std::optional<std::string> osLong;
  std::optional<std::string> kernelVersion;
  std::optional<std::string> cpuBrand;
  std::optional<std::string> cpuVendor;
  std::optional<uint64_t> cpuFrequencyMhz;
  std::optional<uint32_t> physicalCores;
  uint32_t logicalCores = 0;
  uint64_t totalMemoryBytes = 0;
  uint64_t uptimeSecs = 0;

  // The row count is pinned to 13 in messages_test.cc. The "or null" keys are still written when
  // empty, so an encoded object has 13 keys on any machine.
  static constexpr auto fields() {
    return std::tuple{req("platform", &SystemInfo::platform),
                      req("arch", &SystemInfo::arch),
                      req("osName", &SystemInfo::osName),
                      req("osVersion", &SystemInfo::osVersion),
                      opt("osLong", &SystemInfo::osLong),
                      opt("kernelVersion", &SystemInfo::kernelVersion),
                      opt("cpuBrand", &SystemInfo::cpuBrand),
                      opt("cpuVendor", &SystemInfo::cpuVendor),
                      opt("cpuFrequencyMhz", &SystemInfo::cpuFrequencyMhz),
                      opt("physicalCores", &SystemInfo::physicalCores),
                      req("logicalCores", &SystemInfo::logicalCores),
                      req("totalMemoryBytes", &SystemInfo::totalMemoryBytes),
                      req("uptimeSecs", &SystemInfo::uptimeSecs)};
  }
};

// ---------------------------------------------------------------------------
// Handshake and generic bodies

struct Hello {
  // The tag travels in the frame, not in the JSON, which is why neither kTag nor kName has a row
  // in fields(). Request tags must be below 128 and reply tags 128 or above; the catalogue test
  // checks this.
  static constexpr Tag kTag = Tag::Hello;
  // Used in the answer to a body that does not decode: for this struct the message is "bad Hello",
  // sent with id 0 because no id could be read.
  static constexpr std::string_view kName = "Hello";
  uint32_t id = 0;
  // The row asks only for a string and holds no expected text, so decoding alone does not prove
  // that op matches the frame's tag.
  std::string op;
  uint32_t proto = 0;
  uint32_t appPid = 0;

  static constexpr auto fields() {
    return std::tuple{req("id", &Hello::id), req("op", &Hello::op), req("proto", &Hello::proto),
                      req("appPid", &Hello::appPid)};
  }
};

// The reply tag, unlike that of Hello, must be 128 or above. Its body holds one nested object next
// to the flat keys.
struct HelloOk {
  static constexpr Tag kTag = Tag::HelloOk;
  static constexpr std::string_view kName = "HelloOk";
  uint32_t id = 0;
  uint32_t proto = 0;
  uint32_t daemonPid = 0;
  uint64_t sessionCount = 0;
  std::string epoch;
  uint64_t sinkId = 0;
  std::string daemonVersion;
  // Held by value, so SystemInfo has to be declared above. Its keys come from its own table and
  // sit one level down, under "system", not beside "proto".
  SystemInfo system;

  static constexpr auto fields() {
    return std::tuple{req("id", &HelloOk::id),
                      req("proto", &HelloOk::proto),
                      req("daemonPid", &HelloOk::daemonPid),
                      req("sessionCount", &HelloOk::sessionCount),
                      req("epoch", &HelloOk::epoch),
                      req("sinkId", &HelloOk::sinkId),
                      req("daemonVersion", &HelloOk::daemonVersion),
                      req("system", &HelloOk::system)};
  }
};

// The body of KillAll, ListSessions, Shutdown, the reserved tags 11 and 12,
// Pair and ListPeers; it has no tag of its own.
struct OpOnly {
  // Without a kTag, this struct needs the forms of encode_json and send_json that take a Tag, and
  // the caller picks the right one. It also cannot be listed in the test's catalogue, which reads
  // M::kTag.
  static constexpr std::string_view kName = "OpOnly";
  uint32_t id = 0;
  std::string op;

  static constexpr auto fields() {
    return std::tuple{req("id", &OpOnly::id), req("op", &OpOnly::op)};
  }
};

struct Error {
  static constexpr Tag kTag = Tag::Error;
  static constexpr std::string_view kName = "Error";
  // Holds the failed request's id, or 0 when the body could not be decoded far enough to know it.
  // A Hello that fails to decode is thus answered with {"id":0,"code":"protocol","msg":"bad
  // Hello"}.
  uint32_t id = 0;
  std::string code;
  std::string msg;

  static constexpr auto fields() {
    return std::tuple{req("id", &Error::id), req("code", &Error::code), req("msg", &Error::msg)};
  }
};

// ---------------------------------------------------------------------------
// Requests

struct Spawn {
  static constexpr Tag kTag = Tag::Spawn;
  static constexpr std::string_view kName = "Spawn";
  uint32_t id = 0;
  std::string op;
  // Decoding accepts any string here; the syntax is checked later by Uuid::parse. Keep this text
  // after parsing, since Spawned returns it unchanged and a reformatted UUID could differ in case.
  std::string uuid;
  std::string kind;
  std::optional<std::string> cwd;
  // The 0 is only the starting value of a newly built struct. The row is req, so a body without
  // cols fails to decode and does not fall back to 0. The type holds 0 to 65535.
  uint16_t cols = 0;
  uint16_t rows = 0;
  std::optional<std::string> shell;
  // User and host are separate optional keys, and a body may carry one without the other; the
  // table does not reject that.
  std::optional<std::string> sshUser;
  std::optional<std::string> sshHost;
  std::optional<std::string> execCmd;
  // Empty means that the client named no size, which a handler can tell from an explicit 0.
  std::optional<uint64_t> ringBytes;
  std::optional<std::string> brenkId;
  std::optional<std::string> wingId;

  static constexpr auto fields() {
    // Read the rows left to right, then down: cwd comes before cols, and rows before shell.
    // Swapping two rows for looks would change the encoded key order.
    return std::tuple{req("id", &Spawn::id),           req("op", &Spawn::op),
                      req("uuid", &Spawn::uuid),       req("kind", &Spawn::kind),
                      opt("cwd", &Spawn::cwd),         req("cols", &Spawn::cols),
                      req("rows", &Spawn::rows),       opt("shell", &Spawn::shell),
                      opt("sshUser", &Spawn::sshUser), opt("sshHost", &Spawn::sshHost),
                      opt("execCmd", &Spawn::execCmd), opt("ringBytes", &Spawn::ringBytes),
                      opt("brenkId", &Spawn::brenkId), opt("wingId", &Spawn::wingId)};
  }
};

struct Attach {
  static constexpr Tag kTag = Tag::Attach;
  static constexpr std::string_view kName = "Attach";
  uint32_t id = 0;
  std::string op;
  std::string uuid;
  // Signed, while the offsets in Attached are unsigned, so a negative value can arrive. Test the
  // sign before converting or comparing: -1 turned into a uint64_t becomes 18446744073709551615,
  // which is larger than any real offset.
  int64_t sinceOffset = 0;
  uint16_t cols = 0;
  uint16_t rows = 0;

  static constexpr auto fields() {
    return std::tuple{req("id", &Attach::id),     req("op", &Attach::op),
                      req("uuid", &Attach::uuid), req("sinceOffset", &Attach::sinceOffset),
                      req("cols", &Attach::cols), req("rows", &Attach::rows)};
  }
};

// Both sizes are required, so a change of width alone must still send the current height.
struct Resize {
  static constexpr Tag kTag = Tag::Resize;
  static constexpr std::string_view kName = "Resize";
  uint32_t id = 0;
  std::string op;
  std::string uuid;
  uint16_t cols = 0;
  uint16_t rows = 0;

  static constexpr auto fields() {
    return std::tuple{req("id", &Resize::id), req("op", &Resize::op), req("uuid", &Resize::uuid),
                      req("cols", &Resize::cols), req("rows", &Resize::rows)};
  }
};

struct Detach {
  static constexpr Tag kTag = Tag::Detach;
  static constexpr std::string_view kName = "Detach";
  uint32_t id = 0;
  std::string op;
  // One request can name several sessions. The vector keeps their order and any repeats, so the
  // same session may turn up twice, and an entry may be text that is not a UUID.
  std::vector<std::string> uuids;

  static constexpr auto fields() {
    return std::tuple{req("id", &Detach::id), req("op", &Detach::op), req("uuids", &Detach::uuids)};
  }
};

// Names exactly one session. KillAll has a tag of its own and uses the OpOnly body, so an empty
// uuid here is bad input and not a wildcard.
struct Kill {
  static constexpr Tag kTag = Tag::Kill;
  static constexpr std::string_view kName = "Kill";
  uint32_t id = 0;
  std::string op;
  std::string uuid;

  static constexpr auto fields() {
    return std::tuple{req("id", &Kill::id), req("op", &Kill::op), req("uuid", &Kill::uuid)};
  }
};

struct TakeWrite {
  static constexpr Tag kTag = Tag::TakeWrite;
  static constexpr std::string_view kName = "TakeWrite";
  uint32_t id = 0;  // default when absent
  std::string op;   // default when absent: empty
  std::string uuid;

  static constexpr auto fields() {
    // With opt on a plain member, a missing key leaves the member's initial value in place. A body
    // holding only uuid decodes to id 0 and an empty op, and the handler cannot tell that from a
    // client that sent those values. uuid stays required.
    return std::tuple{opt("id", &TakeWrite::id), opt("op", &TakeWrite::op),
                      req("uuid", &TakeWrite::uuid)};
  }
};

// Takes the same keys as TakeWrite under the same rules, but needs its own type because kTag and
// kName belong to the type.
struct ReleaseWrite {
  static constexpr Tag kTag = Tag::ReleaseWrite;
  static constexpr std::string_view kName = "ReleaseWrite";
  uint32_t id = 0;  // default when absent
  std::string op;   // default when absent: empty
  std::string uuid;

  static constexpr auto fields() {
    return std::tuple{opt("id", &ReleaseWrite::id), opt("op", &ReleaseWrite::op),
                      req("uuid", &ReleaseWrite::uuid)};
  }
};

// From here on the requests have no op key; the frame's tag alone tells what is asked.
struct WriteTempFile {
  static constexpr Tag kTag = Tag::WriteTempFile;
  static constexpr std::string_view kName = "WriteTempFile";
  uint32_t id = 0;
  // Stays the text that arrived: the table does not decode it, so a handler has to expect content
  // that cannot be decoded.
  std::string dataB64;
  std::string ext;

  static constexpr auto fields() {
    return std::tuple{req("id", &WriteTempFile::id), req("dataB64", &WriteTempFile::dataB64),
                      req("ext", &WriteTempFile::ext)};
  }
};

// RemovePath, StatPath and MkdirPath have this same body. They stay separate types so that the tag
// and the text of a decode error, such as "bad StatPath", follow from the type.
struct ListDir {
  static constexpr Tag kTag = Tag::ListDir;
  static constexpr std::string_view kName = "ListDir";
  uint32_t id = 0;
  std::string path;

  static constexpr auto fields() {
    return std::tuple{req("id", &ListDir::id), req("path", &ListDir::path)};
  }
};

struct PreviewFile {
  static constexpr Tag kTag = Tag::PreviewFile;
  static constexpr std::string_view kName = "PreviewFile";
  uint32_t id = 0;
  std::string path;
  // Required, and 64 bits wide with no upper bound in the table, so a client may ask for more than
  // the handler is willing to load.
  uint64_t maxBytes = 0;

  static constexpr auto fields() {
    return std::tuple{req("id", &PreviewFile::id), req("path", &PreviewFile::path),
                      req("maxBytes", &PreviewFile::maxBytes)};
  }
};

struct CurrentDir {
  static constexpr Tag kTag = Tag::CurrentDir;
  static constexpr std::string_view kName = "CurrentDir";
  uint32_t id = 0;

  // A one-row table is still a tuple, so code that walks fields() needs no special case for it.
  static constexpr auto fields() { return std::tuple{req("id", &CurrentDir::id)}; }
};

// The one request whose id is 64-bit.
struct WriteFile {
  static constexpr Tag kTag = Tag::WriteFile;
  static constexpr std::string_view kName = "WriteFile";
  // FileWritten::id has the same width, so the id can be returned whole. In a uint32_t, 4294967296
  // would come back as 0.
  uint64_t id = 0;
  std::string path;
  // JSON text, so this suits contents that are valid UTF-8. Arbitrary bytes go in the raw PushFile
  // body instead.
  std::string contents;

  static constexpr auto fields() {
    return std::tuple{req("id", &WriteFile::id), req("path", &WriteFile::path),
                      req("contents", &WriteFile::contents)};
  }
};

struct MovePath {
  static constexpr Tag kTag = Tag::MovePath;
  static constexpr std::string_view kName = "MovePath";
  uint32_t id = 0;
  std::string src;
  std::string dst;

  static constexpr auto fields() {
    // src and dst are both strings, so exchanging their two member pointers would still compile
    // and pass the key tests while reversing the move. Check the pairs by eye after an edit.
    return std::tuple{req("id", &MovePath::id), req("src", &MovePath::src),
                      req("dst", &MovePath::dst)};
  }
};

struct RemovePath {
  static constexpr Tag kTag = Tag::RemovePath;
  static constexpr std::string_view kName = "RemovePath";
  uint32_t id = 0;
  std::string path;

  static constexpr auto fields() {
    return std::tuple{req("id", &RemovePath::id), req("path", &RemovePath::path)};
  }
};

struct StatPath {
  static constexpr Tag kTag = Tag::StatPath;
  static constexpr std::string_view kName = "StatPath";
  uint32_t id = 0;
  std::string path;

  static constexpr auto fields() {
    return std::tuple{req("id", &StatPath::id), req("path", &StatPath::path)};
  }
};

struct PullFile {
  static constexpr Tag kTag = Tag::PullFile;
  static constexpr std::string_view kName = "PullFile";
  uint32_t id = 0;
  std::string path;
  // 64 bits wide while len has 32, so add them in 64 bits: offset 4294967000 plus len 1000 gives
  // 4294968000, which no longer fits a uint32_t.
  uint64_t offset = 0;
  // Can hold far more than the 262144 bytes of kMaxChunk that one FileChunk carries, and the table
  // sets no bound.
  uint32_t len = 0;

  static constexpr auto fields() {
    return std::tuple{req("id", &PullFile::id), req("path", &PullFile::path),
                      req("offset", &PullFile::offset), req("len", &PullFile::len)};
  }
};

struct MkdirPath {
  static constexpr Tag kTag = Tag::MkdirPath;
  static constexpr std::string_view kName = "MkdirPath";
  uint32_t id = 0;
  std::string path;

  static constexpr auto fields() {
    return std::tuple{req("id", &MkdirPath::id), req("path", &MkdirPath::path)};
  }
};

// Has the keys of MovePath, with the same need to keep src and dst paired with their own members.
struct CopyPath {
  static constexpr Tag kTag = Tag::CopyPath;
  static constexpr std::string_view kName = "CopyPath";
  uint32_t id = 0;
  std::string src;
  std::string dst;

  static constexpr auto fields() {
    return std::tuple{req("id", &CopyPath::id), req("src", &CopyPath::src),
                      req("dst", &CopyPath::dst)};
  }
};

// ---------------------------------------------------------------------------
// Replies and events

struct Spawned {
  static constexpr Tag kTag = Tag::Spawned;
  static constexpr std::string_view kName = "Spawned";
  uint32_t id = 0;
  std::string uuid;  // the request's text, as the client sent it
  // A session without a known pid is reported as null, not as 0, and the key is present either
  // way.
  std::optional<uint32_t> shellPid;
  bool reused = false;

  static constexpr auto fields() {
    return std::tuple{req("id", &Spawned::id), req("uuid", &Spawned::uuid),
                      opt("shellPid", &Spawned::shellPid), req("reused", &Spawned::reused)};
  }
};

struct Attached {
  static constexpr Tag kTag = Tag::Attached;
  static constexpr std::string_view kName = "Attached";
  uint32_t id = 0;
  std::string uuid;  // the request's text, as the client sent it
  std::optional<uint32_t> shellPid;
  // Unsigned, unlike Attach::sinceOffset, so a request's offset needs its sign checked before it
  // is compared with this one.
  uint64_t fromOffset = 0;
  uint64_t toOffset = 0;
  std::string epoch;
  bool reset = false;
  uint64_t droppedBytes = 0;

  static constexpr auto fields() {
    return std::tuple{req("id", &Attached::id),
                      req("uuid", &Attached::uuid),
                      opt("shellPid", &Attached::shellPid),
                      req("fromOffset", &Attached::fromOffset),
                      req("toOffset", &Attached::toOffset),
                      req("epoch", &Attached::epoch),
                      req("reset", &Attached::reset),
                      req("droppedBytes", &Attached::droppedBytes)};
  }
};

struct Exited {
  static constexpr Tag kTag = Tag::Exited;
  static constexpr std::string_view kName = "Exited";
  uint32_t id = 0;
  // Preset, so code that builds this event sets only what varies. It is an ordinary member with a
  // req row, so decoding replaces the preset with the received text.
  std::string op = "exited";
  // This form can differ from the text in Spawned and Attached. A client that spawned with
  // upper-case letters gets them back there but sees lower case here, so it should match parsed
  // UUIDs and not strings.
  std::string uuid;  // lower-case hyphenated
  int32_t code = 0;

  static constexpr auto fields() {
    return std::tuple{req("id", &Exited::id), req("op", &Exited::op), req("uuid", &Exited::uuid),
                      req("code", &Exited::code)};
  }
};

struct Ok {
  static constexpr Tag kTag = Tag::Ok;
  static constexpr std::string_view kName = "Ok";
  uint32_t id = 0;
  // Preset to true, so a sender fills in only the id. With id 7 the body is {"id":7,"ok":true}.
  bool ok = true;

  static constexpr auto fields() { return std::tuple{req("id", &Ok::id), req("ok", &Ok::ok)}; }
};

struct SessionList {
  static constexpr Tag kTag = Tag::SessionList;
  static constexpr std::string_view kName = "SessionList";
  uint32_t id = 0;
  // The elements are written through SessionInfo::fields(), so that table also sets the key order
  // inside this array.
  std::vector<SessionInfo> sessions;

  static constexpr auto fields() {
    return std::tuple{req("id", &SessionList::id), req("sessions", &SessionList::sessions)};
  }
};

struct WriterChanged {
  static constexpr Tag kTag = Tag::WriterChanged;
  static constexpr std::string_view kName = "WriterChanged";
  uint32_t id = 0;
  std::string uuid;  // lower-case hyphenated
  // Null stands for no writer at all, so 0 must not be used to say that.
  std::optional<uint64_t> writer;

  static constexpr auto fields() {
    return std::tuple{req("id", &WriterChanged::id), req("uuid", &WriterChanged::uuid),
                      opt("writer", &WriterChanged::writer)};
  }
};

struct TempFileWritten {
  static constexpr Tag kTag = Tag::TempFileWritten;
  static constexpr std::string_view kName = "TempFileWritten";
  uint32_t id = 0;
  std::string path;

  static constexpr auto fields() {
    return std::tuple{req("id", &TempFileWritten::id), req("path", &TempFileWritten::path)};
  }
};

struct DirListing {
  static constexpr Tag kTag = Tag::DirListing;
  static constexpr std::string_view kName = "DirListing";
  uint32_t id = 0;
  std::string path;
  // Null says that there is no parent to report, which an empty string would leave unclear.
  std::optional<std::string> parent;
  std::vector<Entry> entries;

  static constexpr auto fields() {
    return std::tuple{req("id", &DirListing::id), req("path", &DirListing::path),
                      opt("parent", &DirListing::parent), req("entries", &DirListing::entries)};
  }
};

struct FilePreview {
  static constexpr Tag kTag = Tag::FilePreview;
  static constexpr std::string_view kName = "FilePreview";
  uint32_t id = 0;
  std::string content;
  // A key of its own next to content, so do not take it for the length of content. The two flags
  // are independent booleans as well, and the table allows any mix of them.
  uint64_t size = 0;
  bool tooLarge = false;
  bool binary = false;

  static constexpr auto fields() {
    return std::tuple{req("id", &FilePreview::id), req("content", &FilePreview::content),
                      req("size", &FilePreview::size), req("tooLarge", &FilePreview::tooLarge),
                      req("binary", &FilePreview::binary)};
  }
};

struct CurrentDirPath {
  static constexpr Tag kTag = Tag::CurrentDirPath;
  static constexpr std::string_view kName = "CurrentDirPath";
  uint32_t id = 0;
  std::string path;

  static constexpr auto fields() {
    return std::tuple{req("id", &CurrentDirPath::id), req("path", &CurrentDirPath::path)};
  }
};

// A struct without a request counterpart here: ListPeers arrives as an OpOnly body.
struct PeerStatus {
  static constexpr Tag kTag = Tag::PeerStatus;
  static constexpr std::string_view kName = "PeerStatus";
  uint32_t id = 0;
  std::vector<PeerInfo> peers;

  static constexpr auto fields() {
    return std::tuple{req("id", &PeerStatus::id), req("peers", &PeerStatus::peers)};
  }
};

struct FileWritten {
  static constexpr Tag kTag = Tag::FileWritten;
  static constexpr std::string_view kName = "FileWritten";
  // 64 bits to match WriteFile::id; the other replies in this header use 32-bit ids.
  uint64_t id = 0;

  static constexpr auto fields() { return std::tuple{req("id", &FileWritten::id)}; }
};

// The tag carries the result and the body only the id. PathRemoved, DirCreated and PathCopied
// encode to the same text, {"id":7} for id 7, so a client must look at the frame's tag to tell
// them apart.
struct PathMoved {
  static constexpr Tag kTag = Tag::PathMoved;
  static constexpr std::string_view kName = "PathMoved";
  uint32_t id = 0;

  static constexpr auto fields() { return std::tuple{req("id", &PathMoved::id)}; }
};

struct PathRemoved {
  static constexpr Tag kTag = Tag::PathRemoved;
  static constexpr std::string_view kName = "PathRemoved";
  uint32_t id = 0;

  static constexpr auto fields() { return std::tuple{req("id", &PathRemoved::id)}; }
};

struct PathStat {
  static constexpr Tag kTag = Tag::PathStat;
  static constexpr std::string_view kName = "PathStat";
  uint32_t id = 0;
  Entry entry;

  static constexpr auto fields() {
    // The entry stays nested, giving {"id":7,"entry":{"name":...}}, so its keys cannot clash with
    // those of the outer object.
    return std::tuple{req("id", &PathStat::id), req("entry", &PathStat::entry)};
  }
};

struct PushAck {
  static constexpr Tag kTag = Tag::PushAck;
  static constexpr std::string_view kName = "PushAck";
  // As wide as the id in the raw PushFile header, so that id fits here unchanged.
  uint32_t id = 0;

  static constexpr auto fields() { return std::tuple{req("id", &PushAck::id)}; }
};

struct DirCreated {
  static constexpr Tag kTag = Tag::DirCreated;
  static constexpr std::string_view kName = "DirCreated";
  uint32_t id = 0;

  static constexpr auto fields() { return std::tuple{req("id", &DirCreated::id)}; }
};

struct PathCopied {
  static constexpr Tag kTag = Tag::PathCopied;
  static constexpr std::string_view kName = "PathCopied";
  uint32_t id = 0;

  static constexpr auto fields() { return std::tuple{req("id", &PathCopied::id)}; }
};

}  // namespace brenk::wire
