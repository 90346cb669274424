/*
 * Checks the message tables as a whole, without encoding or decoding anything. One test gathers
 * tags and names from the types and looks for clashes and for tags on the wrong side of 128; the
 * other looks for repeated keys in selected tables and pins two table sizes. A new message is
 * covered only once it is added to these lists by hand.
 */
#include "wire/messages.h"

#include <gtest/gtest.h>

#include <set>

namespace brenk::wire {
namespace {

// The trailing underscore keeps this from hiding wire::Entry, which the key test below names.
struct Entry_ {
  Tag tag;
  std::string_view name;
};

template <class... M>
std::vector<Entry_> catalogue() {
  return {Entry_{M::kTag, M::kName}...};
}

// Tags and names of every message with a tag of its own: unique, valid, and
// on the right side of the request/reply divide.
TEST(Messages, CatalogueIsConsistent) {
  const auto requests =
      catalogue<Hello, Spawn, Attach, Resize, Detach, Kill, TakeWrite, ReleaseWrite, WriteTempFile,
                ListDir, PreviewFile, CurrentDir, WriteFile, MovePath, RemovePath, StatPath,
                PullFile, MkdirPath, CopyPath>();
  const auto replies =
      catalogue<HelloOk, Error, Spawned, Attached, Exited, Ok, SessionList, WriterChanged,
                TempFileWritten, DirListing, FilePreview, CurrentDirPath, PeerStatus, FileWritten,
                PathMoved, PathRemoved, PathStat, PushAck, DirCreated, PathCopied>();
  std::set<uint8_t> tags;
  std::set<std::string_view> names;
  for (const auto& [list, is_request] : {std::pair{&requests, true}, std::pair{&replies, false}}) {
    for (const auto& e : *list) {
      SCOPED_TRACE(std::string(e.name));
      const auto t = static_cast<uint8_t>(e.tag);
      EXPECT_TRUE(is_valid_tag(t));
      // Splits at 128: tag 127 could only be a request and 128 only a reply.
      EXPECT_EQ(t < 128, is_request);
      EXPECT_TRUE(tags.insert(t).second);
      EXPECT_TRUE(names.insert(e.name).second);
    }
  }
}

template <class M>
bool keys_unique() {
  constexpr auto keys = json_detail::field_keys<M>();
  // The set drops repeats, so a key listed twice makes it smaller than the array.
  std::set<std::string_view> seen(keys.begin(), keys.end());
  return seen.size() == keys.size();
}

TEST(Messages, NoMessageListsAKeyTwice) {
  EXPECT_TRUE((keys_unique<Spawn>() && keys_unique<Attached>() && keys_unique<SessionInfo>() &&
               keys_unique<SystemInfo>() && keys_unique<PeerInfo>() && keys_unique<HelloOk>() &&
               keys_unique<DirListing>() && keys_unique<Entry>()));
  EXPECT_EQ(json_detail::field_keys<SystemInfo>().size(), 13u);
  EXPECT_EQ(json_detail::field_keys<SessionInfo>().size(), 12u);
}

}  // namespace
}  // namespace brenk::wire
