/*
 * Implements the connection pools: a check-out takes an idle connection from the per-address lists
 * under the lock, and takeOrDial either hands it out or, when none was found or it has failed,
 * dials a new one and registers its address. Releasing through Close drops an unusable channel or
 * hands the connection back through RestoreConn, which requeues it only while its address is still
 * in the map. ClearConn and the expiry sweep remove addresses and close their idle connections
 * outside the lock. Process-wide counters feed the creation gauges.
 */
#include "grpc/pool.h"

#include <ctime>
#include <mutex>
#include <set>

#include "common/local_time.h"
#include "config/config.h"
#include "grpc/dial.h"
#include "grpc/gauges.h"
#include "grpc/hash_ring.h"
#include "grpc/service_addr.h"
#include "log/log.h"
#include "ns/ns.h"

namespace agent::grpc {
namespace {

// Closing a connection drops its channel; the gRPC client reports no error for it, so the
// "grpcConn close err" lines of the callers never occur.
void closeConn(GrpcConnPtr& conn) { conn.reset(); }

std::string localTime(int64_t seconds) {
  return common::FormatLocalTime(static_cast<std::time_t>(seconds), "%Y-%m-%d %H:%M:%S");
}

// Wraps the connection in a successful result; pooledAddr stays empty for the caller to fill.
ConnResult handedOut(GrpcConnPtr conn, bool created) {
  CheckedOut result;
  result.conn = std::move(conn);
  result.created = created;
  return result;
}

// A list printed as its elements separated by blanks inside square brackets.
std::string bracketList(const std::vector<std::string>& items) {
  // For example {"a","b"} prints "[a b]", and an empty list prints "[]".
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  return out + "]";
}

}  // namespace

GrpcConn::GrpcConn(std::shared_ptr<::grpc::Channel> channel, std::string addr, int64_t timeStamp,
                   GrpcCache* cache)
    : C_(std::move(channel)), addr_(std::move(addr)), timeStamp_(timeStamp), gCache_(cache) {}

void GrpcConn::Close() {
  // GetState(false) reads the state without starting a connection attempt, so an idle channel
  // counts as usable and goes back to the pool.
  if (!Usable(*C_)) {
    // Only this connection's reference to the channel is dropped; the GrpcConn object lives on
    // while its holder keeps it.
    C_.reset();  // closed: the channel goes with its last owner
    return;
  }
  // shared_from_this needs the connection to be owned by a shared_ptr, as takeOrDial's make_shared
  // ensures for every pool-made one.
  gCache_->RestoreConn(shared_from_this(), addr_);
}

ConnResult GrpcCache::GetOneConn(const std::string& address) {
  GrpcConnPtr taken;
  std::string takenAddr;
  {
    std::unique_lock lock(mu);
    // The map is ordered by address, so the first address that has an idle connection wins,
    // whatever was requested; within it the front, the earliest returned, is taken.
    for (auto& [addr, idle] : grpcCache) {
      if (idle.empty()) continue;
      taken = std::move(idle.front());
      idle.pop_front();
      takenAddr = addr;
      break;
    }
  }
  // The lock is already released here, because takeOrDial may dial.
  ConnResult result = takeOrDial(std::move(taken), address);
  // Set only when a pooled connection was reused; when the taken one was unusable and a new one
  // was dialled, created is true and pooledAddr stays empty.
  if (result.ok() && !result->created) result->pooledAddr = takenAddr;
  return result;
}

ConnResult GrpcCache::GetOneHbsConn() {
  // The ring is rebuilt on every check-out from the current instances, so a change in the instance
  // set can move this agent to another server on the next call.
  const common::Result<std::set<std::string>> members =
      GetAllServiceAddr(names_, ns::kHeartbeatNs);
  if (!members.ok()) {
    log::ERRORF("[grpc][GetOneHbsConn] get service addr failed, error:{}\n", members.message());
    return members.status();
  }
  HashRing ring;
  for (const std::string& member : *members) ring.Add(member);
  // The configured ip is the ring key, so every call of one agent goes to the same server while
  // the instance set stays the same.
  const common::Result<std::string> found = ring.Get(config::Get()->ip);
  if (!found.ok()) {
    log::ERRORF("[grpc][GetOneHbsConn] get hbs addr from hash ring failed: {}\n", found.message());
    return found.status();
  }
  const std::string& chosen = *found;
  GrpcConnPtr taken;
  {
    std::unique_lock lock(mu);
    auto it = grpcCache.find(chosen);
    if (it != grpcCache.end() && !it->second.empty()) {
      taken = std::move(it->second.front());
      it->second.pop_front();
    }
  }
  ConnResult result = takeOrDial(std::move(taken), chosen);
  if (result.ok() && !result->created) result->pooledAddr = chosen;
  return result;
}

ConnResult GrpcCache::takeOrDial(GrpcConnPtr taken, const std::string& address) {
  // A dead idle connection is dropped and a new one is dialled in its place, to the given address
  // rather than the one it came from.
  if (taken && !Usable(*taken->C_)) {
    log::ERRORF("[grpc][GetOneConn] grpcConn from pool is not available, addr:{}\n", taken->addr_);
    closeConn(taken);
  }
  if (taken) return handedOut(std::move(taken), false);

  common::Result<std::shared_ptr<::grpc::Channel>> channel = Dial(address);
  if (!channel.ok()) {
    log::ERRORF("[grpc][GetOneConn] new grpc connection error:{}, addr:{}\n", channel.message(),
                address);
    return channel.status();
  }
  auto conn = std::make_shared<GrpcConn>(std::move(channel).value(), address,
                                         clock_.UnixSeconds(), this);
  // Without the map entry, RestoreConn would close this connection on release instead of pooling
  // it.
  mallocGrpcCache(address);
  return handedOut(std::move(conn), true);
}

void GrpcCache::RestoreConn(GrpcConnPtr conn, const std::string& address) {
  {
    std::unique_lock lock(mu);
    auto it = grpcCache.find(address);
    if (it != grpcCache.end()) {
      // The stamp records the hand-back, so GetConnInfo shows when each idle connection was last
      // returned.
      conn->timeStamp_ = clock_.UnixSeconds();
      // Appended at the back while check-outs take from the front, so idle connections are reused
      // first-in, first-out.
      it->second.push_back(std::move(conn));
      return;
    }
  }
  // Reached when the address was cleared while the connection was checked out; it is dropped
  // instead of being pooled again.
  closeConn(conn);  // the address was expired meanwhile
}

void GrpcCache::mallocGrpcCache(const std::string& address) {
  std::unique_lock lock(mu);
  grpcCache.try_emplace(address);
}

void GrpcCache::ClearConn(const std::vector<std::string>& addresses) {
  for (const std::string& address : addresses) {
    std::deque<GrpcConnPtr> idle;
    {
      std::unique_lock lock(mu);
      auto it = grpcCache.find(address);
      // Addresses with no entry are skipped.
      if (it == grpcCache.end()) continue;
      // The list is moved out under the lock and its connections are closed only after the lock is
      // released.
      idle = std::move(it->second);
      grpcCache.erase(it);
    }
    for (GrpcConnPtr& conn : idle) closeConn(conn);
  }
}

void GrpcCache::ClearExpireConns(std::stop_token token, const std::string& shortName,
                                 std::chrono::steady_clock::duration period) {
  while (clock_.SleepFor(token, period)) SweepExpired(shortName);
}

void GrpcCache::SweepExpired(const std::string& shortName) {
  const common::Result<std::set<std::string>> live = GetAllServiceAddr(names_, shortName);
  if (!live.ok()) {
    log::ERRORF("[ClearExpireConns] get all transfer addrs failed: {}\n", live.message());
    return;
  }
  std::vector<std::string> expired;
  {
    // A shared lock is enough here because the map is only read; removal happens in ClearConn
    // under the exclusive lock.
    std::shared_lock lock(mu);
    for (const auto& entry : grpcCache) {
      // Any pooled address missing from the live instances expires, including addresses whose
      // lists are empty.
      if (!live->contains(entry.first)) expired.push_back(entry.first);
    }
  }
  if (expired.empty()) return;
  log::INFOF("[grpc][ClearExpireConns] expire transfer nodes: {}\n", bracketList(expired));
  ClearConn(expired);
}

std::map<std::string, int> GrpcCache::GetConnNums() const {
  std::map<std::string, int> nums;
  std::shared_lock lock(mu);
  // Only idle connections are counted; checked-out ones are in no list.
  for (const auto& [address, idle] : grpcCache) nums[address] = static_cast<int>(idle.size());
  return nums;
}

std::map<std::string, std::vector<std::string>> GrpcCache::GetConnInfo() const {
  std::map<std::string, std::vector<std::string>> info;
  std::shared_lock lock(mu);
  for (const auto& [address, idle] : grpcCache) {
    std::vector<std::string>& stamps = info[address];
    for (const GrpcConnPtr& conn : idle) stamps.push_back(localTime(conn->timeStamp_));
  }
  return info;
}

void GrpcCache::Reset() {
  // The swapped-out connections are closed when dropped leaves scope, after the lock is released.
  std::map<std::string, std::deque<GrpcConnPtr>> dropped;
  {
    std::unique_lock lock(mu);
    dropped.swap(grpcCache);
  }
}

std::atomic<int64_t>& TransferCreateGrpcConnections() {
  // Function-local statics, created on first use and shared by the whole process.
  static std::atomic<int64_t> count{0};
  return count;
}

std::atomic<int64_t>& HbsCreateGrpcConnections() {
  static std::atomic<int64_t> count{0};
  return count;
}

int64_t NoteTransferConnCreated() {
  // fetch_add returns the old value, so the first creation yields 1, and the gauge is set to that
  // same value.
  int64_t count = TransferCreateGrpcConnections().fetch_add(1) + 1;
  SetConnCreateGauge(ConnPool::Transfer, count);
  return count;
}

int64_t NoteHbsConnCreated() {
  int64_t count = HbsCreateGrpcConnections().fetch_add(1) + 1;
  SetConnCreateGauge(ConnPool::Hbs, count);
  return count;
}

}  // namespace agent::grpc
