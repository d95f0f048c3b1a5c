#include "toolkits/sys/proc_files.h"

#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "testlib/process.h"
#include "toolkits/sys/pid_info.h"

namespace agent::sys {
namespace {

// Files under a fixture root: whole texts of any size up to the bound, the errors in the form
// ReadWholeFile gives them, and one reader serving many files in turn.
TEST(ProcFiles, ReadsWholeFilesAndReportsFailures) {
  testlib::TempDir root;
  std::filesystem::create_directories(root / "proc/7");
  std::filesystem::create_directories(root / "proc/8/status");  // a directory: the read fails
  const std::string big(40 * 1024 + 5, 'x');                    // several reads
  testlib::WriteFile(root / "proc/7/status", "State:\tS (sleeping)\nPPid:\t1\n");
  testlib::WriteFile(root / "proc/7/big", big);
  testlib::WriteFile(root / "proc/7/huge", std::string(1024 * 1024 + 1, 'y'));

  ProcFiles files(root.path());
  EXPECT_EQ(*files.Read(7, "status"), "State:\tS (sleeping)\nPPid:\t1\n");
  EXPECT_EQ(*files.Read(7, "big"), big);
  EXPECT_EQ(*files.Read(7, "status"), "State:\tS (sleeping)\nPPid:\t1\n");  // shorter after longer
  EXPECT_EQ(files.Read(9, "status").message(),
            "open " + root.path() + "/proc/9/status: No such file or directory");
  EXPECT_EQ(files.Read(8, "status").message(),
            "read " + root.path() + "/proc/8/status: Is a directory");
  EXPECT_EQ(files.Read(7, "huge").message(),
            "read " + root.path() + "/proc/7/huge: file too large");

  ProcFiles missing(root / "nothing");
  EXPECT_EQ(missing.Read(7, "status").message(),
            "open " + root.path() + "/nothing/proc/7/status: No such file or directory");
}

// On this host the reader gives what ReadWholeFile gives.
TEST(ProcFiles, OwnStatusOnThisHost) {
  ProcFiles files;
  const int32_t self = static_cast<int32_t>(getpid());
  const common::Result<std::string_view> text = files.Read(self, "status");
  ASSERT_TRUE(text.ok()) << text.message();
  EXPECT_EQ(ParsePidStatus(*text).State, "R");
  EXPECT_EQ(ParsePidStatus(*text).PPid, static_cast<int64_t>(getppid()));
}

}  // namespace
}  // namespace agent::sys
