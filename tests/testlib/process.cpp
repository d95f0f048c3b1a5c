/*
 * Implements the child-process, temporary-directory, file and port helpers shared by the tests.
 * ChildProcess spawns with posix_spawn and caches the exit status once waitpid reaps the child, so
 * Signal, Wait, Running and the destructor skip a PID they have already reaped. Run builds on
 * ChildProcess, with the output files placed in a TempDir. FreeLoopbackPort and SanitizerReport
 * stand apart from the rest.
 */
#include "testlib/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace agent::testlib {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& cwd,
                           const std::string& stdoutPath, const std::string& stderrPath,
                           const std::vector<std::string>& extraEnv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is /dev/null, so a child that reads it sees end of file at once.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // These are glibc extensions; closing from descriptor 3 up keeps the test's other open
  // descriptors out of the child.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  // The child starts with no blocked signals and every signal at its default action, whatever the
  // test's threads block or ignore, so a signal sent by Signal takes its default effect.
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
  for (const auto& e : extraEnv) envStrings.push_back(e);
  std::vector<char*> env;
  for (auto& e : envStrings) env.push_back(e.data());
  env.push_back(nullptr);

  // posix_spawn does not search PATH, so argv[0] must be a path; env points into envStrings, which
  // must stay alive until this call returns.
  int rc = posix_spawn(&pid_, argv[0].c_str(), &actions, &attr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error number instead of setting errno, so rc is passed to strerror.
  if (rc != 0) throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
}

ChildProcess::~ChildProcess() {
  // A child still running when the handle goes away is killed and reaped, so it leaves no zombie.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(10));
  }
}

void ChildProcess::Signal(int signal) const {
  if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  // The first reaped status is cached, because after a reap the PID no longer belongs to this
  // child.
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int raw = 0;
    pid_t got = ::waitpid(pid_, &raw, WNOHANG);
    if (got == pid_) {
      // A normal exit keeps its own status, and a killed child gets 128 plus the signal, e.g. 137
      // for SIGKILL (128 + 9).
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // The loop polls with WNOHANG every 10 ms instead of blocking, so the timeout can end the
    // wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A zero timeout makes a single non-blocking check, and it reaps the child if it has exited.
bool ChildProcess::Running() { return !Wait(std::chrono::milliseconds(0)).has_value(); }

RunResult Run(const std::vector<std::string>& argv, const std::string& cwd,
              std::chrono::milliseconds timeout) {
  TempDir out;
  RunResult result;
  {
    // The inner scope destroys the child before its files are read, so a child still running at
    // the timeout is killed and reaped first, and its status stays -1.
    ChildProcess child(argv, cwd, out / "stdout", out / "stderr");
    auto status = child.Wait(timeout);
    result.status = status.value_or(-1);
  }
  result.out = ReadFile(out / "stdout");
  result.err = ReadFile(out / "stderr");
  return result;
}

TempDir::TempDir() {
  std::string pattern = "/tmp/agent-test-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so pattern holds the created path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  // A file that cannot be opened yields an empty string.
  buffer << in.rdbuf();
  return buffer.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

namespace {

// True when a listener could bind 127.0.0.1:`port` just now.
bool bindable(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // The socket is closed at once, so the port is only known to have been free at that moment.
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return bound;
}

// The first port of the kernel's range for outgoing connections (32768 when unreadable).
int ephemeralStart() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int first = 0;
  // An unreadable file, or a first port of 2048 or below, falls back to 32768.
  return range >> first && first > 2048 ? first : 32768;
}

}  // namespace

int FreeLoopbackPort() {
  // A random port below the range the kernel hands out for outgoing connections and for bind to
  // port 0: the port is chosen now and bound later by another process, and in between nothing
  // else of this host's tests takes it by chance, except another random pick.
  static std::mt19937 random(static_cast<unsigned>(::getpid()) ^
                             static_cast<unsigned>(
                                 std::chrono::steady_clock::now().time_since_epoch().count()));
  // The generator is shared by every caller, so its draws are serialised by this mutex.
  static std::mutex mu;
  std::lock_guard lock(mu);
  const int low = 10000;
  // At least 1000 ports stay in range. With a range starting at 32768, picks fall in 10000 to
  // 32767; with a start of 10500, the top becomes 11000.
  const int high = std::max(low + 1000, ephemeralStart());
  std::uniform_int_distribution<int> pick(low, high - 1);
  // After 200 random picks that could not be bound, the call gives up by throwing.
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int port = pick(random);
    if (bindable(port)) return port;
  }
  throw std::runtime_error("no free loopback port below the ephemeral range");
}

std::string SanitizerReport(const std::string& stderrText) {
  // Markers are tried in this order, so a ThreadSanitizer line is returned even when another
  // report comes earlier in the text.
  for (const char* marker : {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer",
                             "ERROR: LeakSanitizer", "runtime error:"}) {
    const size_t at = stderrText.find(marker);
    if (at == std::string::npos) continue;
    const size_t begin = stderrText.rfind('\n', at);
    const size_t from = begin == std::string::npos ? 0 : begin + 1;
    // The whole line holding the marker is returned. When that line has no trailing newline, find
    // gives npos and substr takes the rest of the text.
    return stderrText.substr(from, stderrText.find('\n', at) - from);
  }
  return "";
}

}  // namespace agent::testlib
