/*
 * Pins where a listed peer id switches from whole to shortened, with a full 64-byte id and one on
 * each side of the limit.
 */
#include "cli/peers_cmd.h"

#include <gtest/gtest.h>

namespace brenk::cli {
namespace {

TEST(PeersList, ShortIdUsesThreeDotsFromTwentyBytes) {
  EXPECT_EQ(list_short_id("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"),
            "d75a9801...f707511a");
  EXPECT_EQ(list_short_id("0123456789012345678"), "0123456789012345678");   // 19 bytes
  EXPECT_EQ(list_short_id("01234567890123456789"), "01234567...23456789");  // 20 bytes
}

}  // namespace
}  // namespace brenk::cli
