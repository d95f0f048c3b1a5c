/*
 * Registers the diagnostic /debug/pprof routes on a Router and implements their handlers. Every
 * answer is plain text except the CPU profile, which returns raw bytes; bad input gives 400 and a
 * failure to read process data gives 500. One CpuProfiler is shared through a shared_ptr captured
 * by the profile route, so concurrent requests meet the same one-at-a-time rule and get 409
 * instead of queuing. The block, mutex and trace routes exist only to answer 501.
 */
#include "http/pprof.h"

#include <memory>

#include <fmt/format.h>

#include "common/file.h"
#include "common/quote_prefix.h"
#include "http/cpu_profile.h"
#include "http/heap_figures.h"
#include "http/symbol_lookup.h"
#include "http/thread_dump.h"
#include "toolkits/sys/proc_text.h"

namespace agent::http {
namespace {

constexpr const char* kBinaryType = "application/octet-stream";

Response index(const Request&) {
  return Text(fmt::format(
      "diagnostic profiles of the agent (GET unless shown)\n"
      "\n"
      "/debug/pprof/profile?seconds=N  CPU profile over N seconds ({}..{}, default {}) in the "
      "gperftools format; one at a time, 409 while one runs\n"
      "/debug/pprof/heap               heap figures: malloc totals and the process's memory lines "
      "of /proc/self/status (not an allocation profile)\n"
      "/debug/pprof/threads            every thread of the agent: tid, state, CPU seconds, name\n"
      "/debug/pprof/threadcreate       the thread count and how many threads carry each name\n"
      "/debug/pprof/cmdline            the agent's command line, arguments separated by NUL bytes\n"
      "/debug/pprof/symbol             GET: \"num_symbols: 1\"; POST 0x<hex>+0x<hex>...: "
      "\"0x<hex> <name>\" for each address inside a known symbol\n"
      "/debug/pprof/block              501: blocking events are not collected by this agent\n"
      "/debug/pprof/mutex              501: lock contention is not collected by this agent\n"
      "/debug/pprof/trace              501: execution traces are not collected by this agent\n",
      kMinProfileSeconds, kMaxProfileSeconds, kDefaultProfileSeconds));
}

Response notCollected(const char* what) {
  return Text(fmt::format("{} not collected by this agent; see /debug/pprof/ for what is\n", what),
              501);
}

// The "seconds" parameter: absent gives the default; otherwise whole seconds within the bounds.
std::optional<int> profileSeconds(const Request& request) {
  const auto given = request.query.find("seconds");
  // A value ParseUint64 rejects, or one outside kMinProfileSeconds..kMaxProfileSeconds, yields
  // nullopt; the bounds are checked on the 64-bit value before narrowing, so a huge number cannot
  // wrap into range.
  if (given == request.query.end()) return kDefaultProfileSeconds;
  const std::optional<uint64_t> seconds = sys::ParseUint64(given->second);
  if (!seconds || *seconds < kMinProfileSeconds || *seconds > kMaxProfileSeconds) {
    return std::nullopt;
  }
  return static_cast<int>(*seconds);
}

Response cpuProfile(CpuProfiler& profiler, const Request& request) {
  const std::optional<int> seconds = profileSeconds(request);
  if (!seconds) {
    // The offending value goes through QuotePrefix with a limit of 64, which bounds how much of it
    // appears in the answer.
    return Text(fmt::format("bad seconds \"{}\": want whole seconds from {} to {}\n",
                            common::QuotePrefix(request.Query("seconds"), 64), kMinProfileSeconds,
                            kMaxProfileSeconds),
                400);
  }
  common::Result<std::string> profile =
      profiler.Collect(std::chrono::seconds(*seconds), request.stop);
  // The known failures map to their own statuses (busy 409, stopped 503); anything else gives 500.
  if (profile.status() == ErrProfileBusy) return Text(profile.message() + "\n", 409);
  if (profile.status() == ErrProfileStopped) return Text(profile.message() + "\n", 503);
  if (!profile.ok()) return Text("CPU profile failed: " + profile.message() + "\n", 500);
  // The profile is binary, so it is sent as an octet stream rather than text.
  return Response{200, kBinaryType, std::move(profile).value(), ""};
}

Response heap(const Request&) { return Text(HeapFiguresText()); }

Response threads(const Request&) {
  // The threads are read on each request, so the list reflects the moment of the call.
  const common::Result<std::vector<ThreadInfo>> all = ReadThreads();
  if (!all.ok()) return Text(all.message() + "\n", 500);
  return Text(ThreadDumpText(*all));
}

Response threadCreate(const Request&) {
  const common::Result<std::vector<ThreadInfo>> all = ReadThreads();
  if (!all.ok()) return Text(all.message() + "\n", 500);
  return Text(ThreadSummaryText(*all));
}

Response cmdline(const Request&) {
  const std::filesystem::path path = "/proc/self/cmdline";
  const common::FileRead read = common::ReadWholeFile(path);
  if (!read.ok()) return Text(read.Describe(path) + "\n", 500);
  return Text(read.text);
}

// The count is fixed and above zero; actual lookups go through the POST form that the index
// describes.
Response symbolCount(const Request&) { return Text("num_symbols: 1\n"); }

Response symbolLookup(const Request& request) {
  const common::Result<std::vector<uint64_t>> addresses = ParseSymbolAddresses(request.body);
  // Malformed address text is the client's error, hence 400.
  if (!addresses.ok()) return Text(addresses.message() + "\n", 400);
  return Text(SymbolLookupText(*addresses));
}

}  // namespace

void profileRoutes(Router& engine, const common::Clock& clock) {
  // The profiler lives as long as the router keeps the route's lambda, which holds the shared_ptr.
  auto profiler = std::make_shared<CpuProfiler>(clock);
  engine.Handle("GET", "/debug/pprof/", index);
  engine.Handle("GET", "/debug/pprof/profile",
                [profiler](const Request& request) { return cpuProfile(*profiler, request); });
  engine.Handle("GET", "/debug/pprof/heap", heap);
  engine.Handle("GET", "/debug/pprof/threads", threads);
  engine.Handle("GET", "/debug/pprof/threadcreate", threadCreate);
  engine.Handle("GET", "/debug/pprof/cmdline", cmdline);
  engine.Handle("GET", "/debug/pprof/symbol", symbolCount);
  engine.Handle("POST", "/debug/pprof/symbol", symbolLookup);
  engine.Handle("GET", "/debug/pprof/block",
                [](const Request&) { return notCollected("blocking events are"); });
  engine.Handle("GET", "/debug/pprof/mutex",
                [](const Request&) { return notCollected("lock contention is"); });
  engine.Handle("GET", "/debug/pprof/trace",
                [](const Request&) { return notCollected("execution traces are"); });
}

}  // namespace agent::http
