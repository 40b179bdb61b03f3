/*
 * Pins the text PathError builds, the kind it carries over from its cause, and the messages or
 * kinds of the shared error values that callers test for.
 */
#include <gtest/gtest.h>

#include "vfs/vfs.h"

namespace vorn::vfs {
namespace {

TEST(PathError, KeepsTheKind) {
  base::Error e = PathError("remove", "/x", ErrFileNotFound);
  EXPECT_EQ(e.message(), "remove /x: file does not exist");
  EXPECT_TRUE(e.is(base::kNotExist));
  EXPECT_EQ(ErrFileExists.message(), "file already exists");
  EXPECT_TRUE(ErrDestinationExists.is(base::kExist));
  EXPECT_EQ(ErrFileClosed.message(), "File is closed");
  EXPECT_EQ(ErrOutOfRange.message(), "Out of range");
  EXPECT_EQ(ErrTooLarge.message(), "Too large");
}

}  // namespace
}  // namespace vorn::vfs
