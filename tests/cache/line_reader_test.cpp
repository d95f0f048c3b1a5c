// The spool line reader: lines around the length limit, and a long line read from a pipe without
// holding it.
#include "cache/line_reader.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testlib/process.h"

namespace agent::cache {
namespace {

constexpr size_t kLimit = LineReader::kMaxLine;

struct Read {
  LineReader::Kind status;
  std::string line;
  uint64_t length;
};

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Bytes the allocator hands out now, large (mapped) blocks included.
size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

std::vector<Read> ReadAll(int fd) {
  LineReader reader(fd);
  std::vector<Read> reads;
  std::string_view line;
  for (;;) {
    const common::Result<LineReader::Kind> status = reader.Next(line);
    if (!status.ok() || *status == LineReader::Kind::End) break;
    reads.push_back({*status, std::string(line), reader.LineLength()});
  }
  return reads;
}

TEST(LineReader, LinesBeyondTheLimitAreReportedWithTheirHeadAndSkipped) {
  const std::string exact(kLimit, 'e');
  const std::string longLine = "{" + std::string(5 * kLimit, 'x');
  testlib::TempDir dir;
  const std::string path = dir / "spool";
  testlib::WriteFile(path, "first\n" + longLine + "\nsecond\n" + exact + "\n\n" + exact + "y");
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const std::vector<Read> reads = ReadAll(fd);
  ::close(fd);

  using S = LineReader::Kind;
  const std::vector<std::pair<S, uint64_t>> want = {
      {S::Line, 5}, {S::TooLong, longLine.size()}, {S::Line, 6}, {S::Line, kLimit},
      {S::Line, 0}, {S::TooLong, kLimit + 1},  // the last line, without its newline
  };
  ASSERT_EQ(reads.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reads[i].status, want[i].first);
    EXPECT_EQ(reads[i].length, want[i].second);
    EXPECT_EQ(reads[i].line.size(), std::min<uint64_t>(want[i].second, kLimit));
  }
  EXPECT_EQ(reads[0].line, "first");
  EXPECT_EQ(reads[1].line, longLine.substr(0, kLimit));
  EXPECT_EQ(reads[2].line, "second");
  EXPECT_EQ(reads[3].line, exact);
}

TEST(LineReader, ALongLineFromAPipeIsNotHeld) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  constexpr size_t kChunk = 1 << 20;
  constexpr size_t kChunks = 64;
  const size_t heapBefore = HeapInUse();
  size_t heapPeak = heapBefore;
  // The writer samples the heap between chunks, while the reader is inside the long line.
  std::thread writer([&] {
    const std::string chunk(kChunk, 'z');
    bool written = true;
    for (size_t i = 0; i < kChunks && written; ++i) {
      written = WriteAll(fds[1], chunk);
      heapPeak = std::max(heapPeak, HeapInUse());
    }
    EXPECT_TRUE(written && WriteAll(fds[1], "\nnext\n"));
    ::close(fds[1]);
  });
  const std::vector<Read> reads = ReadAll(fds[0]);
  writer.join();
  ::close(fds[0]);

  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].status, LineReader::Kind::TooLong);
  EXPECT_EQ(reads[0].length, kChunk * kChunks);
  EXPECT_EQ(reads[1].status, LineReader::Kind::Line);
  EXPECT_EQ(reads[1].line, "next");
  // The writer's chunk and a few times the 1 MiB limit, not the 64 MiB line.
  EXPECT_LT(heapPeak - heapBefore, size_t{8} << 20);
}

}  // namespace
}  // namespace agent::cache
