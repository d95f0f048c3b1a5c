// The free-space floor of the spool against a real filesystem: a 1 MiB tmpfs, mounted in a mount
// namespace of this test program alone. Needs the right to mount (root); skipped without it.
#include <sched.h>
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "cache/spool.h"
#include "fake_delivery.h"
#include "spool_files.h"
#include "testlib/log_capture.h"
#include "testlib/process.h"

namespace agent::cache {
namespace {

namespace fs = std::filesystem;

// Why mounting is not possible here; empty when this process has a mount namespace of its own.
std::string& NoNamespace() {
  static std::string reason = "not tried";
  return reason;
}

// A tmpfs of `size` at `path` for the life of the object.
class Tmpfs {
 public:
  Tmpfs(const std::string& path, const char* size) : path_(path) {
    fs::create_directories(path);
    const std::string options = std::string("size=") + size;
    mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~Tmpfs() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string error_;
};

TEST(SpoolOnTmpfs, AFilesystemAtItsFloorLosesTheOldestFileNotTheWrite) {
  if (!NoNamespace().empty()) GTEST_SKIP() << "no mount namespace of its own: " << NoNamespace();
  testlib::TempDir tmp;
  const Tmpfs tmpfs(tmp / "fs", "1m");
  if (!tmpfs.mounted()) GTEST_SKIP() << "mount tmpfs: " << tmpfs.error();

  DeliveryConfig cfg;
  cfg.datadir = tmp / "fs/spool";
  cfg.minFreePercent = 50;
  cfg.Publish();
  fs::create_directories(cfg.datadir);
  WriteLines(cfg.datadir + "/500", 600, 1024);  // 600 KiB of the 1 MiB
  WriteLines(cfg.datadir + "/600", 10, 100);
  const size_t mark = testlib::LogCapture::Get().Mark();

  Spool spool([] { return int64_t{1000}; });
  spool.startToStore(TestBatch(0, 100), cfg.datadir);
  EXPECT_EQ(Names(cfg.datadir), (std::vector<std::string>{"1000", "600"}));
  EXPECT_EQ(LineCount(cfg.datadir + "/1000"), 100u);
  const std::string logged = testlib::LogCapture::Get().Since(mark);
  EXPECT_NE(logged.find("removed spool file " + cfg.datadir + "/500 to make room, 600 values "
                        "dropped"),
            std::string::npos)
      << logged;
}

}  // namespace
}  // namespace agent::cache

// Unshares the mount namespace before any thread exists (unshare refuses a process with several),
// and keeps mounts from reaching the host's namespace.
int main(int argc, char** argv) {
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    agent::cache::NoNamespace() = std::strerror(errno);
  } else {
    agent::cache::NoNamespace().clear();
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
