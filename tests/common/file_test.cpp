// The shared whole-file reader.
#include "common/file.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "testlib/process.h"

namespace agent::common {
namespace {

TEST(ReadWholeFile, ReadsPastTheStatedSizeAndAcrossBufferSizes) {
  // Pseudo-files state a size of 0 and still have content.
  FileRead stat = ReadWholeFile("/proc/self/stat");
  ASSERT_TRUE(stat.ok()) << stat.Describe("/proc/self/stat");
  EXPECT_FALSE(stat.text.empty());

  testlib::TempDir dir;
  // The newline at index 65535 and the final y differ from the filler, so a chunk that is lost,
  // repeated or cut short at a 64 KiB boundary or at the end fails the comparison.
  std::string big(200000, 'x');
  big[65535] = '\n';
  big.back() = 'y';
  testlib::WriteFile(dir / "big", big);
  FileRead read = ReadWholeFile(dir / "big");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.text, big);

  // An empty file is a success with empty text, not a failure.
  testlib::WriteFile(dir / "empty", "");
  read = ReadWholeFile(dir / "empty");
  EXPECT_TRUE(read.ok());
  EXPECT_EQ(read.text, "");
}

TEST(ReadWholeFile, NamesTheFailedCallAndTheSystemError) {
  testlib::TempDir dir;
  // An open failure keeps errno, here ENOENT. SystemText gives the system's message for it, and
  // Describe prefixes the failed call and the path.
  FileRead missing = ReadWholeFile(dir / "absent");
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.failure, FileRead::Failure::kOpen);
  EXPECT_EQ(missing.error, ENOENT);
  EXPECT_EQ(missing.SystemText(), "No such file or directory");
  EXPECT_EQ(missing.Describe(dir / "absent"),
            "open " + (dir / "absent") + ": No such file or directory");

  // A directory opens but cannot be read.
  FileRead directory = ReadWholeFile(dir.path());
  EXPECT_EQ(directory.failure, FileRead::Failure::kRead);
  EXPECT_EQ(directory.Describe(dir.path()), "read " + dir.path() + ": Is a directory");
  EXPECT_TRUE(directory.text.empty());
}

}  // namespace
}  // namespace agent::common
