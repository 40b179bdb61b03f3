/*
 * Checks that case folding moves ASCII letters and leaves bytes next to the letter ranges, and
 * UTF-8 bytes, as they are.
 */
#include "base/ascii.h"

#include <gtest/gtest.h>

namespace vorn::base {
namespace {

TEST(Ascii, LowerAndFoldTouchOnlyAsciiLetters) {
  EXPECT_EQ(AsciiLower("Content-TYPE @[`{ \xC3\x89t\xC3\xA9"),
            "content-type @[`{ \xC3\x89t\xC3\xA9");
  EXPECT_TRUE(EqualFoldAscii("Host", "hOST"));
  EXPECT_FALSE(EqualFoldAscii("Host", "Hosts"));
  // These two lie 0x20 apart, just as "A" and "a" do.
  EXPECT_FALSE(EqualFoldAscii("@", "`")) << "neighbours of the letter ranges differ";
  EXPECT_FALSE(EqualFoldAscii("\xC3\x89", "\xC3\xA9")) << "no Unicode folding";
}

}  // namespace
}  // namespace vorn::base
