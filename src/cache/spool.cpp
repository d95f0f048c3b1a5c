/*
 * Appends batches of metric values as text lines to spool files named by a timestamp, and lists
 * the files ready for resending. storeLocked, under appendMu_, keeps writing the file of
 * storeTimeStamp_ while it is within splittime; otherwise getDataFileName reuses or creates one.
 * SpoolRecords renders the batch into pieces of about kWriteBuffer bytes. MakeRoom is called
 * before StoreThroughBuff appends the pieces, and fileStates_ marks the file as being written
 * meanwhile. getFileNameArr, used by the refill, deletes files past retentiontime and marks
 * non-regular entries unreadable. It returns the files older than splittime and not being written,
 * sorted by ascending stamp.
 */
#include "cache/spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "cache/spool_record.h"
#include "config/config.h"
#include "cache/timed_lock.h"
#include "common/errno_text.h"
#include "common/quote_prefix.h"
#include "log/log.h"

namespace agent::cache {
namespace {

constexpr size_t kWriteBuffer = 4096;

std::string ErrnoText(const char* op, const std::string& path, int err) {
  return std::string(op) + " " + path + ": " + common::ErrnoText(err);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// True for any entry that stat can reach, not only directories.
bool DirectoryExists(const std::string& dir) {
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0;
}

// The entry names of `dir` (without "." and "..").
common::Result<std::vector<std::string>> ListDirectory(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return common::Failure(ErrnoText("open", dir, errno));
  std::vector<std::string> names;
  // readdir returns null both at the end and on error; both just end the listing.
  while (const dirent* entry = ::readdir(d)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  return names;
}

// Writes all of `data` to `fd`; false with errno set on failure.
bool WriteAll(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    // A write interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write counts as a failure instead of looping forever.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void LogWriteError(const MetricValue& value, const std::string& error) {
  log::ERRORF("[cache][storeThroughBuff] Write data: {} error: {}\n",
              common::QuotePrefix(value.ShortDebugString()), error);
}

std::string UnsupportedValueText(double v) {
  return std::string("json: unsupported value: ") + (std::isnan(v) ? "NaN" : v > 0 ? "+Inf" : "-Inf");
}

enum class EntryKind { Regular, Gone, Other };

// What a spool entry is, following symbolic links; `problem` describes an Other. An entry that
// vanished since the listing (deleted by the other refill task) is Gone.
EntryKind Classify(const std::string& path, std::string& problem) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode)) return EntryKind::Regular;
    problem = path + (S_ISDIR(st.st_mode) ? ": is a directory" : ": not a regular file");
    return EntryKind::Other;
  }
  const int err = errno;
  struct stat link {};
  // Gone only when both stat and lstat fail. A dangling symbolic link has stat fail with ENOENT
  // while lstat succeeds, so it is Other with the stat error.
  if (err == ENOENT && ::lstat(path.c_str(), &link) != 0) return EntryKind::Gone;
  problem = ErrnoText("stat", path, err);
  return EntryKind::Other;
}

std::string ParseErrorText(const std::string& name) {
  return "strconv.ParseInt: parsing \"" + name + "\": invalid syntax";
}

}  // namespace

std::optional<int64_t> ParseStamp(const std::string& name) {
  size_t i = 0;
  bool negative = false;
  if (i < name.size() && (name[i] == '+' || name[i] == '-')) negative = name[i++] == '-';
  // An empty name, or a lone sign, is rejected.
  if (i == name.size()) return std::nullopt;
  uint64_t magnitude = 0;
  // Negative numbers may reach 2^63 so that the minimum int64 parses. "-9223372036854775808" is
  // accepted, "9223372036854775808" is rejected.
  const uint64_t limit = negative ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
  for (; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(name[i] - '0');
    // Rejects any digit that would push magnitude * 10 + digit past limit, before the
    // multiplication can overflow.
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  // The unsigned negation wraps, and the cast yields the negative value.
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

Spool::Spool(std::function<int64_t()> now, SpaceProbe space, SpoolSync::Clock syncClock)
    : now_(std::move(now)), space_(std::move(space)), sync_(std::move(syncClock)) {}

SpoolText SpoolRecords(const Batch& batch) {
  SpoolText records;
  size_t pieceStart = 0;
  // Each piece records its end offset and the index of its last value, so a failed write can name
  // a value. With 1500-byte records, the third record brings the text to 4500 ≥ 4096, giving a
  // piece ending at 4500 with lastValue 2.
  for (size_t i = 0; i < batch.size(); ++i) {
    if (!AppendSpoolRecord(batch[i], records.text)) {
      LogWriteError(batch[i], UnsupportedValueText(batch[i].value()));
      // A value that cannot be rendered leaves no line at all.
      continue;
    }
    records.text += '\n';
    if (records.text.size() - pieceStart >= kWriteBuffer) {
      records.pieces.push_back({records.text.size(), i});
      pieceStart = records.text.size();
    }
  }
  if (records.text.size() > pieceStart) {
    // The tail piece names the batch's last index even when that value was skipped.
    records.pieces.push_back({records.text.size(), batch.size() - 1});
  }
  return records;
}

void Spool::FlushIfDue() {
  std::lock_guard lock(appendMu_);
  if (config::Get()->resend.spill_seconds > 0) sync_.FlushIfDue();
}

int64_t Spool::Flushes() {
  std::lock_guard lock(appendMu_);
  return sync_.Flushes();
}

int64_t Spool::StoreTimeStamp() const { return storeTimeStamp_.load(); }

void Spool::startToStore(const Batch& batch, const std::string& dir) {
  std::lock_guard lock(appendMu_);
  storeLocked(batch, dir);
}

bool Spool::TryStore(const Batch& batch, const std::string& dir, std::chrono::milliseconds wait) {
  std::unique_lock lock(appendMu_, std::defer_lock);
  // On timeout nothing is written and the caller still holds the batch.
  if (!LockWithin(lock, wait)) return false;
  storeLocked(batch, dir);
  return true;
}

void Spool::storeLocked(const Batch& batch, const std::string& dir) {
  const int64_t now = now_();
  // The other spool directory may have made the current file; this one may not exist yet.
  if (!DirectoryExists(dir)) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
  }
  const int64_t current = storeTimeStamp_.load();
  std::string name = std::to_string(current);
  const config::ConfigPtr cfg = config::Get();
  // With splittime 60 and current 1000, now 1061 chooses a file again while now 1060 keeps writing
  // "1000". If the choice fails, the current stamp's name is kept.
  if (current == 0 || now - current > cfg->resend.splittime) {
    if (auto chosen = getDataFileName(dir, now)) name = std::move(*chosen);
  }
  const SpoolText records = SpoolRecords(batch);
  // Room is made for the rendered size before anything is written.
  MakeRoom(dir, name, records.text.size(), CurrentSpoolLimits(), space_);
  const std::string path = dir + "/" + name;
  StoreThroughBuff(batch, records, path);
  if (cfg->resend.spill_seconds > 0) {
    sync_.Written(path, dir);  // the file may be new: its directory entry too
    sync_.FlushIfDue();
  }
}

std::optional<std::string> Spool::getDataFileName(const std::string& dir, int64_t now) {
  if (!DirectoryExists(dir)) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
      log::ERRORF("[cache][getDataFileName] Create directory: {}, err: {}\n", dir, ec.message());
      return std::nullopt;
    }
  }
  const common::Result<std::vector<std::string>> names = ListDirectory(dir);
  if (!names.ok()) {
    log::ERRORF("[cache][getDataFileName] Find data dir err: {}\n", names.message());
    return std::nullopt;
  }
  // A directory without any numeric name is treated like an empty one: a new file is created.
  // Entries that are not regular files are passed over (the listing reports them).
  std::optional<int64_t> newest;
  for (const std::string& name : *names) {
    const auto stamp = ParseStamp(name);
    if (!stamp) {
      log::ERRORF("[cache][getDataFileName] Invalid file Name: {}, err: {}\n", name,
                  ParseErrorText(name));
      continue;
    }
    std::string problem;
    if (Classify(dir + "/" + name, problem) != EntryKind::Regular) continue;  // never appended to
    if (!newest || *stamp > *newest) newest = stamp;
  }
  // Reusing the newest file leaves storeTimeStamp_ unchanged, so the next store goes through this
  // choice again.
  if (newest && now - *newest <= config::Get()->resend.splittime) {
    return std::to_string(*newest);
  }
  const std::string path = dir + "/" + std::to_string(now);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    log::ERRORF("[cache][getDataFileName] Create file {} err: {}\n", path,
                ErrnoText("open", path, errno));
    return std::nullopt;
  }
  ::close(fd);
  // storeTimeStamp_ changes only when a file is created.
  storeTimeStamp_.store(now);
  return std::to_string(now);
}

void Spool::StoreThroughBuff(const Batch& batch, const SpoolText& records,
                             const std::string& path) {
  const std::string name = BaseName(path);
  // While marked as writing, the file is passed over by getFileNameArr as long as IsWriting
  // reports it.
  fileStates_.Set(name, true, now_());
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    log::ERRORF("[cache][storeThroughBuff] failed to open write file: {}\n",
                ErrnoText("open", path, errno));
  } else {
    size_t begin = 0;
    for (const SpoolText::Piece& piece : records.pieces) {
      // A failed piece is logged with its last value, and the following pieces are still
      // attempted.
      if (!WriteAll(fd, std::string_view(records.text).substr(begin, piece.end - begin))) {
        LogWriteError(batch[piece.lastValue], ErrnoText("write", path, errno));
      }
      begin = piece.end;
    }
    ::close(fd);
  }
  fileStates_.Set(name, false, now_());
}

std::vector<SpoolFile> Spool::getFileNameArr(const std::string& dir, int64_t now) {
  std::vector<SpoolFile> eligible;
  if (!DirectoryExists(dir)) return eligible;
  const common::Result<std::vector<std::string>> names = ListDirectory(dir);
  if (!names.ok()) {
    log::ERRORF("[cache][getFileNameArr] Find data dir err: {}\n", names.message());
    return eligible;
  }
  // Drops unreadable marks for entries no longer listed, so a file that reappears is reported
  // again.
  unreadable_.KeepOnly(dir, *names);
  const config::ConfigPtr cfg = config::Get();
  for (const std::string& name : *names) {
    const auto stamp = ParseStamp(name);
    if (!stamp) {
      log::ERRORF("[cache][getFileNameArr] Invalid file Name: {}, err: {}\n", name,
                  ParseErrorText(name));
      continue;
    }
    const std::string path = dir + "/" + name;
    std::string problem;
    const EntryKind kind = Classify(path, problem);
    if (kind == EntryKind::Gone) continue;
    if (kind == EntryKind::Other) {
      if (unreadable_.Mark(path)) {
        log::ERRORF("[cache][getFileNameArr] Skip entry: {}, err: {} (left to the operator)\n",
                    name, problem);
      }
      continue;
    }
    // Age comes from the name's stamp, not from the file's times.
    const int64_t age = now - *stamp;
    // Expired files are deleted even while being written.
    if (age > cfg->resend.retentiontime) {
      if (::unlink(path.c_str()) != 0) {
        log::ERRORF("[cache][getFileNameArr]  remove file err: {}\n",
                    ErrnoText("remove", path, errno));
      }
    } else if (!fileStates_.IsWriting(name, now) && age > cfg->resend.splittime) {
      eligible.push_back({*stamp, name});
    }
  }
  // Ascending order puts the newest file last, where RunPass reads it.
  std::sort(eligible.begin(), eligible.end(),
            [](const SpoolFile& a, const SpoolFile& b) { return a.stamp < b.stamp; });
  return eligible;
}

}  // namespace agent::cache
