#include "toolkits/sys/dir_usage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "common/split.h"
#include "fixture_root.h"
#include "testlib/process.h"
#include "toolkits/sys/bounded_read.h"

namespace agent::sys {
namespace {

namespace fs = std::filesystem;

// What `du -b <path>` prints, as entries.
common::Result<std::vector<DirUsage>> DuOf(const std::string& path) {
  const testlib::RunResult du = testlib::Run({"/usr/bin/du", "-b", "--", path}, "/");
  if (du.status != 0) return common::Failure(du.err);
  std::vector<DirUsage> entries;
  common::ForEachLine(du.out, [&entries](std::string_view line) {
    const size_t tab = line.find('\t');
    entries.push_back(
        {std::stoull(std::string(line.substr(0, tab))), std::string(line.substr(tab + 1))});
  });
  return entries;
}

void ExpectSameAsDu(const std::string& path) {
  const common::Result<std::vector<DirUsage>> du = DuOf(path);
  const common::Result<std::vector<DirUsage>> reader = ApparentDirSizes(path);
  ASSERT_EQ(du.ok(), reader.ok()) << path << ": " << du.message() << " / " << reader.message();
  if (!du.ok()) return;
  ASSERT_FALSE(reader->empty());
  EXPECT_EQ(reader->back(), du->back()) << path;  // the given path last, with the total
  auto sorted = [](std::vector<DirUsage> v) {
    std::sort(v.begin(), v.end(),
              [](const DirUsage& a, const DirUsage& b) { return a.path < b.path; });
    return v;
  };
  EXPECT_EQ(sorted(*reader), sorted(*du))
      << path << "\nreader:\n" << DuLines(*reader) << "du:\n" << DuLines(*du);
}

// A tree with what du counts in its own way: directories' own sizes, a hard link reached twice
// (in two directories), symbolic links to a file and to a directory (not followed), a sparse file
// (its apparent size), empty directories and files, and depth.
TEST(DirUsageAgainstDu, TreeWithLinksSparseAndNestedDirectories) {
  testlib::TempDir root;
  const std::string top = root / "spool";
  fs::create_directories(top + "/a/b/c");
  fs::create_directories(top + "/empty");
  testlib::WriteFile(top + "/1700000000", std::string(1536 * 1024, 'x'));
  testlib::WriteFile(top + "/a/small", "12345");
  testlib::WriteFile(top + "/a/b/c/deep", std::string(70000, 'y'));
  testlib::WriteFile(top + "/a/none", "");
  fs::create_hard_link(top + "/a/small", top + "/a/b/twice");
  fs::create_hard_link(top + "/1700000000", top + "/a/b/c/big-again");
  fs::create_symlink("../1700000000", top + "/a/link-to-file");
  fs::create_symlink(top + "/a/b", top + "/dir-link");
  const int sparse = ::open((top + "/sparse").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(sparse, 0);
  ASSERT_EQ(::ftruncate(sparse, 5 << 20), 0);
  ::close(sparse);

  ExpectSameAsDu(top);
  ExpectSameAsDu(top + "/");          // a trailing slash is kept in the names
  ExpectSameAsDu(top + "/a/small");   // a file: one entry
  ExpectSameAsDu(top + "/dir-link");  // a link given as the path: its own size
  ExpectSameAsDu(top + "/empty");
  ExpectSameAsDu(root / "missing");   // both fail
}

// The trees of this source checkout: many directories and files of every size, unchanged while
// the test runs.
TEST(DirUsageAgainstDu, SourceTree) {
  ExpectSameAsDu(std::string(AGENT_SOURCE_DIR) + "/tests");
  ExpectSameAsDu(std::string(AGENT_SOURCE_DIR) + "/src");
}

TEST(DirUsage, UnreadableSubdirectoryFails) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  testlib::TempDir root;
  fs::create_directories(root / "d/locked");
  fs::permissions(root / "d/locked", fs::perms::none);
  const auto usage = ApparentDirSizes(root / "d");
  fs::permissions(root / "d/locked", fs::perms::owner_all);
  ASSERT_FALSE(usage.ok());
  EXPECT_EQ(usage.message(), "opendir " + root / "d/locked" + ": Permission denied");
}

TEST(BoundedRead, AnswersInTimeAbandonsAHungReadAndCapsTheHungOnes) {
  const BoundedRead reads(std::chrono::milliseconds(100), "test-read");
  const common::Result<int> quick = reads.Run<int>("quick", [] { return common::Result<int>(7); });
  ASSERT_TRUE(quick.ok());
  EXPECT_EQ(*quick, 7);
  EXPECT_EQ(reads.Run<int>("failing", [] { return common::Result<int>(common::Failure("no")); })
                .message(),
            "no");
  EXPECT_EQ(reads.Run<int>("listing", []() -> common::Result<int> { throw std::bad_alloc(); })
                .message(),
            "listing: std::bad_alloc");

  // Reads that block until released.
  auto gate = std::make_shared<std::atomic<bool>>(false);
  auto blocked = [gate] {
    while (!gate->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return common::Result<int>(1);
  };
  auto& log = testlib::LogCapture::Get();
  const size_t mark = log.Mark();
  EXPECT_EQ(reads.Run<int>("walk /hung", blocked).message(), "walk /hung: timeout after 100 ms");
  EXPECT_NE(log.Since(mark).find("[sys][BoundedRead] timeout, read:walk /hung abandoned"),
            std::string::npos);
  for (int i = 1; i < BoundedRead::kMaxHung; ++i) EXPECT_FALSE(reads.Run<int>("hung", blocked).ok());
  EXPECT_EQ(reads.Hung(), BoundedRead::kMaxHung);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(reads.Run<int>("next", blocked).message(), "next: 4 earlier reads still hung");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));

  gate->store(true);  // the hung reads return and their threads end
  EXPECT_TRUE(testlib::WaitFor([&reads] { return reads.Hung() == 0; }, std::chrono::seconds(5)));
  EXPECT_EQ(*reads.Run<int>("again", blocked), 1);
}

}  // namespace
}  // namespace agent::sys
