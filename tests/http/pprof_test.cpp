// The diagnostic routes under "/debug/pprof/", driven through the router without a socket.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/task_list.h"
#include "http/heap_figures.h"
#include "http/pprof.h"
#include "http/symbol_lookup.h"
#include "http/thread_dump.h"
#include "testlib/manual_clock.h"

namespace agent::http {
namespace {

// Builds a request that is passed straight to router.Serve with no socket; query holds the
// parameters as already parsed.
Request Get(const std::string& path, std::map<std::string, std::string> query = {}) {
  Request r;
  r.method = "GET";
  r.path = path;
  r.query = std::move(query);
  return r;
}

Request PostSymbol(std::string body) {
  Request r;
  r.method = "POST";
  r.path = "/debug/pprof/symbol";
  r.body = std::move(body);
  return r;
}

class PprofTest : public ::testing::Test {
 protected:
  // The router and the profile routes share the manual clock, so a profile's time passes only when
  // the test advances it.
  PprofTest() : router(report, clock) { profileRoutes(router, clock); }

  // Starts GET /debug/pprof/profile on another thread; the answer arrives on the future.
  std::future<Response> StartProfile(std::map<std::string, std::string> query,
                                     std::stop_token stop = {}) {
    Request r = Get("/debug/pprof/profile", std::move(query));
    r.stop = stop;
    // std::launch::async forces a new thread, which is needed because the profile blocks on the
    // manual clock until the test advances it.
    return std::async(std::launch::async, [this, r]() mutable { return router.Serve(r); });
  }

  testlib::ManualClock clock;
  std::ostringstream report;
  Router router;
};

// The index must list each route followed by a space, and each route must answer with non-empty
// text. block, mutex and trace answer 501 with an explanation.
TEST_F(PprofTest, IndexListsEveryRouteAndEachAnswers) {
  const Response index = router.Serve(Get("/debug/pprof/"));
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.contentType, kTextType);
  EXPECT_NE(index.body.find("/debug/pprof/profile?seconds=N"), std::string::npos);

  struct Case {
    std::string path;
    int status;
  } cases[] = {
      {"/debug/pprof/heap", 200},   {"/debug/pprof/threads", 200},
      {"/debug/pprof/threadcreate", 200}, {"/debug/pprof/cmdline", 200},
      {"/debug/pprof/symbol", 200}, {"/debug/pprof/block", 501},
      {"/debug/pprof/mutex", 501},  {"/debug/pprof/trace", 501},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_NE(index.body.find(c.path + " "), std::string::npos) << index.body;
    const Response r = router.Serve(Get(c.path));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.contentType, kTextType);
    EXPECT_FALSE(r.body.empty());
    if (c.status == 501) {
      EXPECT_NE(r.body.find("not collected by this agent"), std::string::npos);
    }
  }
  // Other paths under the prefix stay the router's.
  EXPECT_EQ(router.Serve(Get("/debug/pprof/goroutine")).status, 404);
  // The prefix without its trailing slash is redirected with 301.
  EXPECT_EQ(router.Serve(Get("/debug/pprof")).status, 301);
}

TEST_F(PprofTest, ProfileOfOneSecondIsAGperftoolsProfile) {
  std::future<Response> answer = StartProfile({{"seconds", "1"}});
  // Waits until the handler sleeps on the clock, so the second request is sure to find a profile
  // running.
  ASSERT_TRUE(clock.AwaitSleepers(1));
  // While it runs, a second profile is refused at once.
  const Response second = router.Serve(Get("/debug/pprof/profile", {{"seconds", "1"}}));
  EXPECT_EQ(second.status, 409);
  EXPECT_NE(second.body.find("already"), std::string::npos);

  // At 999 ms the profile is still waiting; the last millisecond ends it.
  clock.Advance(std::chrono::milliseconds(999));
  EXPECT_TRUE(clock.NextDeadline().has_value());  // still profiling
  clock.Advance(std::chrono::milliseconds(1));
  const Response r = answer.get();
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.contentType, "application/octet-stream");
  // Header words 0, 3, 0, period, 0; then samples and the memory map as text.
  ASSERT_GT(r.body.size(), 5 * sizeof(uintptr_t));
  // memcpy reads the header words without relying on the string data being aligned for uintptr_t.
  uintptr_t header[5];
  std::memcpy(header, r.body.data(), sizeof header);
  EXPECT_EQ(header[0], 0u);
  EXPECT_EQ(header[1], 3u);
  EXPECT_EQ(header[2], 0u);
  EXPECT_GT(header[3], 0u);
  EXPECT_NE(r.body.find("/http_test"), std::string::npos);  // the memory map names the program
}

// With no seconds given, the deadline is 30 s ahead. Requesting a stop ends the profile with 503
// "cancelled". The profiler is then free, and 300 seconds is accepted.
TEST_F(PprofTest, ProfileDefaultsToThirtySecondsAndEndsWhenStopped) {
  std::stop_source stop;
  std::future<Response> answer = StartProfile({}, stop.get_token());
  ASSERT_TRUE(clock.AwaitSleepers(1));
  ASSERT_TRUE(clock.NextDeadline().has_value());
  EXPECT_EQ(*clock.NextDeadline() - clock.Monotonic(), std::chrono::seconds(30));
  stop.request_stop();
  const Response r = answer.get();
  EXPECT_EQ(r.status, 503);
  EXPECT_NE(r.body.find("cancelled"), std::string::npos);

  // The profiler is free again.
  std::future<Response> next = StartProfile({{"seconds", "300"}});
  ASSERT_TRUE(clock.AwaitSleepers(1));
  clock.Advance(std::chrono::seconds(300));
  EXPECT_EQ(next.get().status, 200);
}

TEST_F(PprofTest, BadSecondsAnswer400WithoutProfiling) {
  // Empty, zero, above 300, negative, fractional, space-prefixed, non-numeric and overflowing
  // values all get 400. No profile starts, so no deadline is ever set.
  for (const char* bad : {"", "0", "301", "-1", "1.5", " 1", "abc", "99999999999999999999999"}) {
    SCOPED_TRACE(bad);
    const Response r = router.Serve(Get("/debug/pprof/profile", {{"seconds", bad}}));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.contentType, kTextType);
    EXPECT_NE(r.body.find("bad seconds"), std::string::npos) << r.body;
  }
  EXPECT_FALSE(clock.NextDeadline().has_value());
}

// Runs threads named `name` that wait until the object goes; their tids are known once built.
class NamedThreads {
 public:
  // The constructor waits for each thread's tid before starting the next, so tids() is complete
  // once it returns. The threads block on cv_ until the destructor sets done_ under the mutex and
  // wakes them all.
  NamedThreads(const std::string& name, int count) {
    for (int i = 0; i < count; ++i) {
      std::promise<pid_t> started;
      std::future<pid_t> tid = started.get_future();
      // The promise is move-only, so it is moved into the lambda, and mutable lets set_value be
      // called on the copy held there.
      threads_.emplace_back([this, name, started = std::move(started)]() mutable {
        common::NameThisThread(name);
        started.set_value(::gettid());
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return done_; });
      });
      tids_.push_back(tid.get());
    }
  }
  ~NamedThreads() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }
  const std::vector<pid_t>& tids() const { return tids_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::vector<pid_t> tids_;
  std::vector<std::thread> threads_;
};

// The line of `dump` that begins with `tid`, or "".
std::string LineOf(const std::string& dump, pid_t tid) {
  std::istringstream lines(dump);
  for (std::string line; std::getline(lines, line);) {
    // Requires a space after the tid at the start of a line, so tid 12 does not match a line for
    // 123.
    if (line.rfind(std::to_string(tid) + " ", 0) == 0) return line;
  }
  return "";
}

TEST_F(PprofTest, ThreadsListTheProcesssNamedThreads) {
  // A name with ")" and spaces must not shift the fields read after it.
  NamedThreads odd("odd) R 9 9", 1);
  NamedThreads probes("pprof-probe", 2);

  const Response dump = router.Serve(Get("/debug/pprof/threads"));
  ASSERT_EQ(dump.status, 200);
  EXPECT_EQ(dump.contentType, kTextType);
  const std::string oddLine = LineOf(dump.body, odd.tids()[0]);
  // The line ends with two spaces and the raw name, and the state still reads S even though the
  // name contains ") R".
  EXPECT_TRUE(oddLine.ends_with("  odd) R 9 9")) << dump.body;
  EXPECT_NE(oddLine.find(" S "), std::string::npos) << oddLine;  // waiting: sleeping
  for (pid_t tid : probes.tids()) {
    EXPECT_TRUE(LineOf(dump.body, tid).ends_with("  pprof-probe")) << dump.body;
  }
  EXPECT_FALSE(LineOf(dump.body, ::getpid()).empty()) << dump.body;  // the main thread

  const Response summary = router.Serve(Get("/debug/pprof/threadcreate"));
  ASSERT_EQ(summary.status, 200);
  // threadcreate groups threads by name, each with a right-aligned count.
  EXPECT_NE(summary.body.find("    2 pprof-probe\n"), std::string::npos) << summary.body;
  EXPECT_NE(summary.body.find("    1 odd) R 9 9\n"), std::string::npos) << summary.body;
}

// Fields are read after the last ")", so a name containing ")" is skipped. At 100 ticks per
// second, utime 250 plus stime 150 makes 400 ticks, giving 4.0 seconds. A line with no
// parentheses, a missing stime, a non-numeric utime or a two-letter state fails.
TEST(TaskStatTest, ReadsStateAndCpuTimeAfterTheLastParenthesis) {
  ThreadInfo info;
  ASSERT_TRUE(ParseTaskStat("42 (a) b) R 1 2 3 4 5 6 7 8 9 10 250 150 0 0 20 0 1 0\n", 100, info));
  EXPECT_EQ(info.state, 'R');
  EXPECT_DOUBLE_EQ(info.cpuSeconds, 4.0);
  for (const char* bad : {"", "42 a R 1 2 3 4 5 6 7 8 9 10 11 12",
                          "42 (a) R 1 2 3 4 5 6 7 8 9 10 11",       // stime missing
                          "42 (a) R 1 2 3 4 5 6 7 8 9 10 x 12",     // utime not a number
                          "42 (a) RS 1 2 3 4 5 6 7 8 9 10 11 12"}) {
    SCOPED_TRACE(bad);
    ThreadInfo untouched;
    EXPECT_FALSE(ParseTaskStat(bad, 100, untouched));
  }
}

TEST_F(PprofTest, SymbolResolvesKnownFunctionsAndSkipsUnknownAddresses) {
  // A plain GET answers only with the num_symbols line.
  EXPECT_EQ(router.Serve(Get("/debug/pprof/symbol")).body, "num_symbols: 1\n");

  const auto fn = reinterpret_cast<uintptr_t>(&ParseSymbolAddresses);
  // {:#X} writes the prefix and the digits in upper case, so the parser has to accept both cases.
  // fn + 1 still lies inside the function and resolves to the same name.
  const std::string body = fmt::format("{:#x}+{:#X}+0x1", fn, fn + 1);
  const Response r = router.Serve(PostSymbol(body));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.contentType, kTextType);
  const std::string name = "agent::http::ParseSymbolAddresses(std::basic_string_view<char";
  EXPECT_TRUE(r.body.starts_with("num_symbols: 1\n")) << r.body;
  EXPECT_NE(r.body.find(fmt::format("{:#x} {}", fn, name)), std::string::npos) << r.body;
  EXPECT_NE(r.body.find(fmt::format("{:#x} {}", fn + 1, name)), std::string::npos) << r.body;
  // An address with no symbol is left out of the answer instead of being reported.
  EXPECT_EQ(r.body.find("0x1 "), std::string::npos) << r.body;  // no symbol there

  EXPECT_EQ(router.Serve(PostSymbol("")).body, "num_symbols: 1\n");
}

// Exactly kMaxSymbolAddresses addresses are accepted. One more, a body over kMaxSymbolBody bytes,
// more than 16 hex digits, a missing prefix or missing digits, stray whitespace and empty parts
// between "+" all get 400.
TEST_F(PprofTest, SymbolBodyIsBoundedAndParsedStrictly) {
  std::string most = "0x1";
  for (size_t i = 1; i < kMaxSymbolAddresses; ++i) most += "+0x1";
  EXPECT_EQ(router.Serve(PostSymbol(most)).status, 200);

  const std::string bad[] = {
      "0x",   "12",      "0xg1", "0x1 ", " 0x1", "0x1\n", "0x1++0x2", "+", "0x1+",
      "0x11111111111111111",  // 17 digits
      most + "+0x1",          // one address too many
      std::string(kMaxSymbolBody + 1, 'x'),
  };
  for (const std::string& body : bad) {
    SCOPED_TRACE(body.substr(0, 40));
    const Response r = router.Serve(PostSymbol(body));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.contentType, kTextType);
    EXPECT_LT(r.body.size(), 200u);  // the answer quotes only a short prefix
  }
}

TEST_F(PprofTest, CmdlineAndHeapDescribeThisProcess) {
  const Response cmdline = router.Serve(Get("/debug/pprof/cmdline"));
  ASSERT_EQ(cmdline.status, 200);
  EXPECT_NE(cmdline.body.find("http_test"), std::string::npos);
  EXPECT_EQ(cmdline.body.back(), '\0');  // arguments end with NUL bytes

  const Response heap = router.Serve(Get("/debug/pprof/heap"));
  ASSERT_EQ(heap.status, 200);
  // The heap page combines malloc statistics (uordblks) with memory lines from the process status.
  for (const char* figure : {"uordblks: ", "VmRSS: ", "VmHWM: ", "Threads: "}) {
    EXPECT_NE(heap.body.find(figure), std::string::npos) << figure << "\n" << heap.body;
  }
}

// Keeps memory and thread-count lines such as VmPeak, VmRSS, RssAnon and Threads, and turns the
// tab and padding after the colon into one space. Name, SigQ and a last line without a colon are
// dropped.
TEST(HeapFiguresTest, KeepsTheMemoryLinesOfStatus) {
  EXPECT_EQ(StatusMemoryLines("Name:\tagent\nVmPeak:\t  1000 kB\nVmRSS:\t 20 kB\n"
                              "RssAnon:\t5 kB\nThreads:\t7\nSigQ:\t0/1\nVmSwap"),
            "VmPeak: 1000 kB\nVmRSS: 20 kB\nRssAnon: 5 kB\nThreads: 7\n");
  // An unreadable status file yields error text naming the path instead of failing the page.
  EXPECT_NE(HeapFiguresText("/nonexistent/status").find("open /nonexistent/status: "),
            std::string::npos);
}

}  // namespace
}  // namespace agent::http
