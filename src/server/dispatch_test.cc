/*
 * Checks the routing table against a separately written list of request tags, in both directions:
 * no listed tag may be missing or doubled, and no other tag may have an entry. A new request
 * therefore has to be added in both places.
 */
#include "server/dispatch.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace brenk::server {
namespace {

// The request tags of the message catalogue that have a handler (Hello is the
// handshake's, 14 and 16 are unassigned).
const std::set<int> kRequestTags = {2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 17, 18,
                                    20, 21, 22, 23, 24, 25, 27, 28, 29, 30, 31, 32, 33};

TEST(DispatchTable, EveryRequestTagHasExactlyOneEntry) {
  std::map<int, int> seen;
  for (const DispatchEntry& e : dispatch_entries()) {
    ++seen[e.tag];
    EXPECT_NE(e.handler, nullptr) << int{e.tag};
    EXPECT_NE(e.handler, handle_unexpected) << int{e.tag};
  }
  // For a missing tag, operator[] inserts a count of 0, which fails the comparison with 1.
  for (int tag : kRequestTags) EXPECT_EQ(seen[tag], 1) << "tag " << tag;
  for (const auto& [tag, count] : seen) {
    EXPECT_TRUE(kRequestTags.count(tag)) << "tag " << tag << " is not a request with a handler";
  }
}

TEST(DispatchTable, LookupFollowsTheTable) {
  for (const DispatchEntry& e : dispatch_entries()) EXPECT_EQ(handler_for(e.tag), e.handler);
  EXPECT_EQ(handler_for(11), handle_reserved);
  EXPECT_EQ(handler_for(12), handle_reserved);
  EXPECT_EQ(handler_for(13), handle_pair);
  EXPECT_EQ(handler_for(24), handle_list_peers);
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int tag = 0; tag < 256; ++tag) {
    if (kRequestTags.count(tag)) continue;
    EXPECT_EQ(handler_for(static_cast<uint8_t>(tag)), handle_unexpected) << "tag " << tag;
  }
}

}  // namespace
}  // namespace brenk::server
