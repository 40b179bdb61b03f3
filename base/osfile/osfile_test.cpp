/*
 * Runs ReadFile on a regular file, a FIFO, a directory and a missing path inside a temporary
 * directory, comparing the full error messages.
 */
#include "osfile/osfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "testkit/testkit.h"

namespace vorn::osfile {
namespace {

TEST(ReadFile, RegularFilesOnly) {
  testkit::TempDir dir;
  const std::string file = dir.path() + "/a.txt";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before it is read.
  std::ofstream(file) << "one\ntwo\n";
  const std::string fifo = dir.path() + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  auto text = ReadFile(file);
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(*text, "one\ntwo\n");

  // A FIFO without a writer is refused at once instead of blocking the reader.
  auto pipe = ReadFile(fifo);
  // Stops the test here on an unexpected success, before error() is called on the result.
  ASSERT_FALSE(pipe.ok());
  EXPECT_EQ(pipe.error().message(), "read " + fifo + ": not a regular file");

  auto directory = ReadFile(dir.path());
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().message(), "read " + dir.path() + ": is a directory");

  auto missing = ReadFile(dir.path() + "/nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "open " + dir.path() + "/nope: no such file or directory");
  EXPECT_TRUE(missing.error().is(base::kNotExist));
}

}  // namespace
}  // namespace vorn::osfile
