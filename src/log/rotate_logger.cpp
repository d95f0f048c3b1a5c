#include "log/rotate_logger.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/task_list.h"
#include "log/log_file.h"

namespace agent::log {

common::Result<std::shared_ptr<RotateLogger>> RotateLogger::Open(RotateOptions options) {
  options.dir = NormaliseDir(options.dir);
  const std::string date = DateText(options.clock());
  const int64_t index =
      ChooseStartIndex(options.dir, options.prefix, date, options.suffix, options.sizeLimit);
  std::string path = LogFileName(options.dir, options.prefix, date, index, options.suffix);
  const common::Result<int> fd = OpenLogFile(options.dir, path);
  if (!fd.ok()) return fd.status();
  return std::shared_ptr<RotateLogger>(
      new RotateLogger(std::move(options), *fd, index, std::move(path)));
}

void RotateLogger::Start() {
  std::lock_guard lock(lifeMu_);
  if (started_ || closed_) return;
  started_ = true;
  writer_ = std::thread([this] {
    common::NameThisThread("log-writer");
    run();
  });
}

RotateLogger::RotateLogger(RotateOptions options, int fd, int64_t index, std::string path)
    : options_(std::move(options)), fd_(fd), index_(index), path_(std::move(path)) {}

RotateLogger::~RotateLogger() { Close(); }

bool RotateLogger::Enqueue(std::string& line) { return queue_.Push(line); }

bool RotateLogger::Flush(std::chrono::steady_clock::time_point deadline) {
  return queue_.WaitWritten(deadline);
}

void RotateLogger::Close() {
  std::lock_guard lock(lifeMu_);
  if (closed_) return;
  closed_ = true;
  queue_.Close();
  if (started_) {
    writer_.join();
  } else {
    run();  // never started: write what was queued and close the file here
  }
}

std::string RotateLogger::CurrentPath() const {
  std::lock_guard lock(stateMu_);
  return path_;
}

int64_t RotateLogger::CurrentIndex() const {
  std::lock_guard lock(stateMu_);
  return index_;
}

void RotateLogger::run() {
  std::vector<std::string> batch;
  while (queue_.TakeAll(batch)) {
    checkRotation(batch.size());
    writeBatch(batch);
    queue_.MarkWritten(batch.size());
    batch.clear();
  }
  close(fd_);
  fd_ = -1;
}

// Counts `messages` more messages. A count that reaches a multiple of 100 asks for the size check
// of the open file; every other count asks for the existence check of the file named by the
// current date and index. Within one batch each check is done once: repeating it for the same
// batch would look at the same file.
void RotateLogger::checkRotation(size_t messages) {
  const uint64_t first = count_ + 1;
  count_ += messages;
  const uint64_t multiples = count_ / kSizeCheckEvery - (first - 1) / kSizeCheckEvery;
  if (multiples > 0) {
    struct stat st {};
    if (fstat(fd_, &st) == 0 && st.st_size >= options_.sizeLimit) {
      {
        std::lock_guard lock(stateMu_);
        ++index_;
      }
      openAnew();
      return;
    }
  }
  if (messages > multiples) {
    const std::string expected = LogFileName(options_.dir, options_.prefix,
                                             DateText(options_.clock()), CurrentIndex(),
                                             options_.suffix);
    struct stat st {};
    if (stat(expected.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) openAnew();
  }
}

// Opens the file for the current date and index. On failure nothing changes and writing goes on
// into the old file (the index keeps any increment).
void RotateLogger::openAnew() {
  const std::string path = LogFileName(options_.dir, options_.prefix, DateText(options_.clock()),
                                       CurrentIndex(), options_.suffix);
  const common::Result<int> fd = OpenLogFile(options_.dir, path);
  if (!fd.ok()) return;
  close(fd_);
  fd_ = *fd;
  std::lock_guard lock(stateMu_);
  path_ = path;
}

// Writes the batch in queue order with as few system calls as possible; errors are ignored. A
// large line (a relayed request logged whole) is written on its own rather than copied, and the
// joining buffer never keeps more than kKeptBuffer of room after a batch.
void RotateLogger::writeBatch(const std::vector<std::string>& lines) {
  constexpr size_t kOwnWrite = size_t{64} << 10;
  constexpr size_t kKeptBuffer = size_t{1} << 20;
  buffer_.clear();
  for (const std::string& line : lines) {
    if (line.size() < kOwnWrite) {
      buffer_.append(line);
      continue;
    }
    WriteAll(fd_, buffer_);
    buffer_.clear();
    WriteAll(fd_, line);
  }
  WriteAll(fd_, buffer_);
  if (buffer_.capacity() > kKeptBuffer) std::string().swap(buffer_);
}

}  // namespace agent::log
