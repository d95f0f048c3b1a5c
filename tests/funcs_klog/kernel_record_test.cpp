#include "funcs/kernel_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "testlib/log_capture.h"
#include "testlib/process.h"

namespace agent::funcs {
namespace {

TEST(ReadOrWriteData, WriteReplacesAndReadGivesTheTime) {
  testlib::TempDir dir;
  const std::string path = KernelRecordPath(dir.path());
  EXPECT_EQ(path, dir / "kernel.record");
  EXPECT_EQ(KernelRecordPath(""), "kernel.record");

  EXPECT_EQ(readOrWriteData(1705312800, 1, path).value_or(0), 1705312800);
  EXPECT_EQ(readOrWriteData(17, 1, path).value_or(0), 17);
  EXPECT_EQ(testlib::ReadFile(path), "17");  // the whole content, no line end
  EXPECT_EQ(readOrWriteData(0, 0, path).value_or(-1), 17);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0022, 0u);  // not writable by others

  testlib::WriteFile(path, "1705312800 trailing words");
  EXPECT_EQ(readOrWriteData(0, 0, path).value_or(-1), 1705312800);

  EXPECT_EQ(readOrWriteData(5, 2, path).status(), common::Failure("bad option"));
  EXPECT_EQ(readOrWriteData(5, -1, path).status(), common::Failure("bad option"));
}

TEST(ReadOrWriteData, UnreadableRecordsGiveZeroAndAreLogged) {
  testlib::TempDir dir;
  auto& log = testlib::LogCapture::Get();
  struct Case {
    const char* content;  // nullptr: no file
    const char* logged;
  };
  const Case cases[] = {
      {nullptr, "[sys][readOrWriteData] Read record file failed or empty file,error: open"},
      {"", "[sys][readOrWriteData] Read record file failed or empty file,error: \n"},
      {"12ab", "[sys][readOrWriteData] time string(byte[]) to int64 failed,error:"},
      {"99999999999999999999", "[sys][readOrWriteData] time string(byte[]) to int64 failed"},
  };
  for (const Case& c : cases) {
    const std::string path = dir / "kernel.record";
    std::filesystem::remove(path);
    if (c.content) testlib::WriteFile(path, c.content);
    const size_t mark = log.Mark();
    const common::Result<int64_t> read = readOrWriteData(0, 0, path);
    EXPECT_FALSE(read.ok());
    EXPECT_EQ(read.value_or(0), 0);
    EXPECT_NE(log.Since(mark).find(c.logged), std::string::npos) << log.Since(mark);
  }
  // A directory in the way: the write fails and says why.
  EXPECT_FALSE(readOrWriteData(5, 1, dir.path()).ok());
}

// Each write puts a new record in place by a rename: the old one stays whole until the new one is
// complete (a reader of the old one is not cut short), the mode is kept, no temporary file stays
// behind, and a write that cannot be made leaves the old record as it was.
TEST(WriteDateToFile, ReplacesTheRecordWholeByRename) {
  testlib::TempDir dir;
  const std::string path = KernelRecordPath(dir.path());
  ASSERT_TRUE(writeDateToFile(100, path).ok());
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  struct stat first {};
  ASSERT_EQ(::stat(path.c_str(), &first), 0);

  std::ifstream held(path);
  ASSERT_TRUE(writeDateToFile(20000, path).ok());
  std::string heldText;
  held >> heldText;
  EXPECT_EQ(heldText, "100");
  EXPECT_EQ(testlib::ReadFile(path), "20000");
  struct stat second {};
  ASSERT_EQ(::stat(path.c_str(), &second), 0);
  EXPECT_NE(second.st_ino, first.st_ino);
  EXPECT_EQ(second.st_mode & 07777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);

  std::filesystem::create_directory(path + ".tmp");  // the new file cannot be made
  EXPECT_FALSE(writeDateToFile(3, path).ok());
  EXPECT_EQ(testlib::ReadFile(path), "20000");
}

}  // namespace
}  // namespace agent::funcs
