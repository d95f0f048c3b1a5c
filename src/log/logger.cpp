// The process-wide rotating logger (Glogger) and the level selected for it.
//
// Publication: `current` (guarded by `mu`) is the logger new lines go to; `generation` counts
// publications so that each thread can keep its own reference to the current logger and re-read
// it only after a replacement. InitLogger builds the new logger, publishes it, closes the old one
// and only then starts the new writer, so a caller's lines keep their order even when old and new
// write the same file. A caller that still holds the old logger either queued its line before the
// close (the old writer writes it before closing its file) or is refused (Enqueue returns false,
// also when it was waiting for room) and retries with the logger published before the close. So
// no call waits on a replaced logger and no line is written after its file is closed.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "log/level.h"
#include "log/line_format.h"
#include "log/log.h"
#include "log/rotate_logger.h"

namespace agent::log {
namespace {

struct Global {
  std::mutex initMu;  // serialises InitLogger
  std::mutex mu;      // guards current
  std::shared_ptr<RotateLogger> current;
  std::atomic<uint64_t> generation{0};
};

// Never destroyed: tasks may log while the process exits.
Global& G() {
  static Global* global = new Global;
  return *global;
}

std::atomic<int> gLevel{static_cast<int>(Level::Debug)};

constexpr int64_t kDefaultSizeMB = 50;
constexpr int64_t kMaxSizeMB = INT64_MAX >> 20;

RotateOptions OptionsFor(const std::string& dir, const std::string& prefix,
                         const std::string& suffix, int64_t sizeMB) {
  RotateOptions options;
  if (!dir.empty()) options.dir = dir;
  if (!prefix.empty()) options.prefix = prefix;
  if (!suffix.empty()) options.suffix = suffix;
  if (sizeMB < 1) sizeMB = kDefaultSizeMB;
  if (sizeMB > kMaxSizeMB) sizeMB = kMaxSizeMB;
  options.sizeLimit = sizeMB << 20;
  return options;
}

void FlushAtExit() { FlushFor(std::chrono::seconds(2)); }

// Builds a rotating logger or ends the process with status 255.
std::shared_ptr<RotateLogger> Build(const RotateOptions& options) {
  common::Result<std::shared_ptr<RotateLogger>> logger = RotateLogger::Open(options);
  if (!logger.ok()) {
    std::printf("Init Logger fail: %s\n", logger.message().c_str());
    std::fflush(stdout);
    _exit(255);
  }
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(FlushAtExit); });
  return std::move(logger).value();
}

// Makes `logger` the current one and returns the one it replaces.
std::shared_ptr<RotateLogger> Publish(std::shared_ptr<RotateLogger> logger) {
  Global& g = G();
  std::lock_guard lock(g.mu);
  std::swap(g.current, logger);
  g.generation.fetch_add(1, std::memory_order_release);
  return logger;
}

struct CachedLogger {
  uint64_t generation = 0;
  std::shared_ptr<RotateLogger> logger;
};

// The current logger as this thread last saw it, re-read after each publication. Creates the
// logger with all defaults when none exists yet.
RotateLogger& Current() {
  thread_local CachedLogger cached;
  Global& g = G();
  const uint64_t generation = g.generation.load(std::memory_order_acquire);
  if (generation != 0 && cached.generation == generation) return *cached.logger;
  std::lock_guard lock(g.mu);
  if (!g.current) {
    g.current = Build(OptionsFor("", "", "", 0));
    g.current->Start();
    g.generation.fetch_add(1, std::memory_order_release);
  }
  cached.generation = g.generation.load(std::memory_order_relaxed);
  cached.logger = g.current;
  return *cached.logger;
}

std::shared_ptr<RotateLogger> Existing() {
  Global& g = G();
  std::lock_guard lock(g.mu);
  return g.current;
}

}  // namespace

void InitLogger(const std::string& dir, const std::string& prefix, const std::string& suffix,
                int64_t sizeMB, const std::string& level) {
  Global& g = G();
  std::lock_guard init(g.initMu);
  std::shared_ptr<RotateLogger> fresh = Build(OptionsFor(dir, prefix, suffix, sizeMB));
  std::shared_ptr<RotateLogger> old = Publish(fresh);
  SetLogLevel(level.empty() ? "DEBUG" : level);
  if (old) old->Close();
  fresh->Start();
}

bool Running() { return Existing() != nullptr; }

void SetLogLevel(const std::string& level) {
  gLevel.store(static_cast<int>(ParseLevel(level)), std::memory_order_relaxed);
}

bool Enabled(Level level) {
  return static_cast<int>(level) >= gLevel.load(std::memory_order_relaxed);
}

void Write(Level level, std::string message) {
  if (!Enabled(level)) return;
  std::string line = FormatLine(std::chrono::system_clock::now(), level, message);
  while (!Current().Enqueue(line)) {
    // Refused by a logger closed after its replacement was published: take the new one.
  }
}

bool FlushFor(std::chrono::steady_clock::duration limit) {
  const std::shared_ptr<RotateLogger> logger = Existing();
  if (!logger) return true;
  return logger->Flush(std::chrono::steady_clock::now() + limit);
}

void Flush() { FlushFor(std::chrono::seconds(30)); }

}  // namespace agent::log
