#include "zookeeper/zk_pool.h"

#include <chrono>
#include <condition_variable>
#include <utility>

#include "common/random.h"
#include "common/split.h"
#include "log/log.h"
#include "zookeeper/server_turns.h"

namespace agent::zookeeper {
namespace {

// ZkConnPool and its guard. While `connecting` is set one caller is making a connection outside
// the mutex and every other caller waits for it, so GetZkInstance calls are serialized as a
// whole while each wait stays stoppable.
struct Pool {
  std::mutex ZkConnPoolMu;  // guards ZkConnPool and connecting
  std::condition_variable_any changed;
  std::map<std::string, std::shared_ptr<ZkConn>> ZkConnPool;
  bool connecting = false;
};

Pool& pool() {
  static Pool* p = new Pool();  // never destroyed: connections live until the process ends
  return *p;
}

std::string joinList(const std::vector<std::string>& servers) {
  std::string out;
  for (const std::string& s : servers) out += (out.empty() ? "" : ",") + s;
  return out;
}

void shuffle(std::vector<std::string>& servers) {
  for (size_t i = servers.size(); i > 1; --i) {
    size_t j = static_cast<size_t>(common::RandIntn(static_cast<int64_t>(i)));
    std::swap(servers[i - 1], servers[j]);
  }
}

// Makes a new connection: the servers in random order, each in turn, until one grants a session.
ConnResult initZkConn(const std::string& cstr, std::stop_token stop) {
  if (cstr.empty()) {
    log::ERRORF("Connect zk server failed:{}", ErrInvalidServers.message());
    return ErrInvalidServers;
  }
  common::SeedRandom(static_cast<uint64_t>(
      std::chrono::system_clock::now().time_since_epoch() / std::chrono::nanoseconds(1)));
  std::vector<std::string> servers = ParseServers(cstr);
  shuffle(servers);
  const std::string list = joinList(servers);
  ConnResult made = DialInTurn(cstr, servers, stop);
  if (made.status() == ErrInvalidServers) {
    log::ERRORF("Connect zk servers {} failed:{}", list, ErrInvalidServers.message());
  } else if (!made.ok()) {
    log::ERRORF("Connect zk Servers {} failed:{}", list, ErrConnect.message());
  }
  return made;
}

}  // namespace

std::vector<std::string> ParseServers(const std::string& cstr) {
  std::vector<std::string> servers;
  for (std::string_view part : common::Split(cstr, ',')) {
    std::string server(part);
    // A port follows the last colon, outside any [IPv6] brackets.
    size_t bracket = server.rfind(']');
    size_t colon = server.find(':', bracket == std::string::npos ? 0 : bracket);
    if (colon == std::string::npos) server += ":" + std::to_string(kDefaultPort);
    servers.push_back(std::move(server));
  }
  return servers;
}

ConnResult GetZkInstance(const std::string& cstr, std::stop_token stop) {
  Pool& p = pool();
  std::shared_ptr<ZkConn> retired;  // released after the mutex: its handle may close then
  std::unique_lock lock(p.ZkConnPoolMu);
  if (!p.changed.wait(lock, stop, [&p] { return !p.connecting; })) return ErrConnect;
  auto it = p.ZkConnPool.find(cstr);
  if (it != p.ZkConnPool.end()) {
    if (it->second->HasSession()) return it->second;
    retired = std::move(it->second);
    p.ZkConnPool.erase(it);
    retired->Close();
  }
  p.connecting = true;
  lock.unlock();
  retired.reset();

  ConnResult made = initZkConn(cstr, stop);

  lock.lock();
  p.connecting = false;
  if (made.ok()) p.ZkConnPool[cstr] = *made;
  lock.unlock();
  p.changed.notify_all();
  return made;
}

void ClosePool() {
  Pool& p = pool();
  std::map<std::string, std::shared_ptr<ZkConn>> conns;
  {
    std::lock_guard lock(p.ZkConnPoolMu);
    conns.swap(p.ZkConnPool);
  }
  for (auto& [cstr, conn] : conns) conn->Close();
}

}  // namespace agent::zookeeper
