/*
 * Measures a spool directory and keeps an append within the directory's bounds. SpoolEntries lists
 * the regular files whose names parse as stamps, sorted by stamp, and both MeasureSpool and
 * MakeRoom build on that list. MakeRoom sums the bytes and uses FloorReachable to decide whether
 * the free-space floor can count at all. It then walks the files oldest first and asks Fits before
 * each removal, counting each removed file's lines as dropped values. The filesystem room comes
 * from the SpaceProbe the caller passes in, not from a direct call here.
 */
#include "cache/spool_bounds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "cache/counters.h"
#include "cache/spool.h"
#include "config/config.h"
#include "log/log.h"

namespace agent::cache {
namespace {

struct SpoolEntry {
  int64_t stamp = 0;
  std::string name;
  int64_t bytes = 0;
};

// The spool files of `dir`, oldest first.
std::vector<SpoolEntry> SpoolEntries(const std::string& dir) {
  std::vector<SpoolEntry> entries;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto stamp = ParseStamp(name);
    if (!stamp) continue;
    struct stat st {};
    // stat follows symbolic links, and a directory or other non-regular entry is skipped, so it is
    // neither counted nor removed.
    if (::stat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    entries.push_back({*stamp, name, static_cast<int64_t>(st.st_size)});
  }
  // Sorting by the parsed stamp rather than the name puts "999" before "1000", where a text order
  // would not.
  std::sort(entries.begin(), entries.end(),
            [](const SpoolEntry& a, const SpoolEntry& b) { return a.stamp < b.stamp; });
  return entries;
}

// Number of complete records (lines) in the file at `path`.
int64_t CountRecords(const std::string& path) {
  // A file that cannot be opened counts as 0 values.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  int64_t lines = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // An interrupted read is retried; any other error ends the count with the lines seen so far.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Only newline-ended lines count, so "a\nb" gives 1: a trailing partial record is not a value.
    lines += std::count(buffer, buffer + n, '\n');
  }
  ::close(fd);
  return lines;
}

bool Fits(const std::string& dir, int64_t bytes, uint64_t need, const SpoolLimits& limits,
          const SpaceProbe& space) {
  // With maxBytes 10485760 (10 MB), bytes 10485000 and need 1000, the sum 10486000 passes the
  // bound, so the write does not fit.
  if (limits.maxBytes > 0 &&
      static_cast<uint64_t>(bytes) + need > static_cast<uint64_t>(limits.maxBytes)) {
    return false;
  }
  if (limits.minFreePercent > 0) {
    const common::Result<FsSpace> room = space(dir);
    // An unreadable probe or a zero total leaves the floor unchecked.
    if (room.ok() && room->total > 0) {
      const auto percent = static_cast<uint64_t>(limits.minFreePercent);
      // The 128-bit product keeps total times percent from overflowing on very large filesystems.
      const auto floor =
          static_cast<uint64_t>(static_cast<unsigned __int128>(room->total) * percent / 100);
      // available < need is tested first so that the unsigned subtraction cannot wrap.
      if (room->available < need || room->available - need < floor) return false;
    }
  }
  return true;
}

// Whether removing `removable` bytes of spool files can bring the filesystem of `dir` to its free
// space floor with `need` bytes written. When other data holds the filesystem below the floor, it
// cannot: removing spool files would then drop the values without reaching the floor.
bool FloorReachable(const std::string& dir, uint64_t need, uint64_t removable,
                    const SpoolLimits& limits, const SpaceProbe& space) {
  const common::Result<FsSpace> room = space(dir);
  if (!room.ok() || room->total == 0) return true;  // unknown: Fits leaves the floor unchecked
  const auto floor = static_cast<uint64_t>(static_cast<unsigned __int128>(room->total) *
                                           static_cast<uint64_t>(limits.minFreePercent) / 100);
  // Example: total 100 GB with a 10% floor of 10 GB, available 2 GB and removable 5 GB: 7 GB is
  // below 10 GB plus need, so the result is false.
  return static_cast<unsigned __int128>(room->available) + removable >=
         static_cast<unsigned __int128>(need) + floor;
}

}  // namespace

void SpoolUsage::Add(const SpoolUsage& other) {
  files += other.files;
  bytes += other.bytes;
  // An empty `other` leaves `oldest` as it was; otherwise the smaller stamp wins.
  if (other.oldest && (!oldest || *other.oldest < *oldest)) oldest = other.oldest;
}

SpoolUsage MeasureSpool(const std::string& dir) {
  SpoolUsage usage;
  for (const SpoolEntry& entry : SpoolEntries(dir)) {
    ++usage.files;
    usage.bytes += entry.bytes;
    // The entries are sorted, so the first one is the oldest.
    if (!usage.oldest) usage.oldest = entry.stamp;
  }
  return usage;
}

common::Result<FsSpace> StatFsSpace(const std::string& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) {
    return common::Failure("statvfs " + path + ": " + std::strerror(errno));
  }
  return FsSpace{static_cast<uint64_t>(st.f_blocks) * st.f_frsize,
                 static_cast<uint64_t>(st.f_bavail) * st.f_frsize};
}

SpoolLimits CurrentSpoolLimits() {
  const config::ConfigPtr cfg = config::Get();
  // Megabytes become bytes: 512 gives 536870912.
  return SpoolLimits{cfg->resend.max_size_mb * 1024 * 1024, cfg->resend.min_free_percent};
}

int64_t MakeRoom(const std::string& dir, const std::string& keep, uint64_t need,
                 const SpoolLimits& limits, const SpaceProbe& space) {
  if (limits.None()) return 0;
  const std::vector<SpoolEntry> entries = SpoolEntries(dir);
  int64_t bytes = 0;
  uint64_t removable = 0;
  for (const SpoolEntry& entry : entries) {
    bytes += entry.bytes;
    // The kept file still counts toward `bytes` but cannot be freed.
    if (entry.name != keep) removable += static_cast<uint64_t>(entry.bytes);
  }
  SpoolLimits bounds = limits;
  if (bounds.minFreePercent > 0 && !FloorReachable(dir, need, removable, bounds, space)) {
    bounds.minFreePercent = 0;  // the size bound alone decides
  }
  int64_t dropped = 0;
  for (const SpoolEntry& entry : entries) {
    // Fits runs before each removal, so the loop stops as soon as the write fits. When the kept
    // file alone passes the bound, the loop simply runs out.
    if (Fits(dir, bytes, need, bounds, space)) break;
    if (entry.name == keep) continue;
    const std::string path = dir + "/" + entry.name;
    // The lines are counted before unlinking, while the file still exists.
    const int64_t values = CountRecords(path);
    if (::unlink(path.c_str()) != 0) {
      // Other unlink failures leave `bytes` unchanged, and the loop moves on to the next older
      // file.
      if (errno == ENOENT) bytes -= entry.bytes;  // the refill delivered it meanwhile
      else log::ERRORF("[cache][makeRoom] remove file {}: {}", path, std::strerror(errno));
      continue;
    }
    bytes -= entry.bytes;
    dropped += values;
    CountSpoolDropped(values);
    log::WARNF("[cache][makeRoom] removed spool file {} to make room, {} values dropped", path,
               values);
  }
  return dropped;
}

}  // namespace agent::cache
