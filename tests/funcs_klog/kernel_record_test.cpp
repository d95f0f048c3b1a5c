#include "funcs/kernel_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

}  // namespace
}  // namespace agent::funcs
