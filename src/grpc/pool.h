// Pools of gRPC client connections: the agent's owner holds two, one for the transfer servers and
// one for the heartbeat servers.
//
// A pool is a free list of idle connections per server address. A caller checks one connection
// out (GetOneConn / GetOneHbsConn), uses it for one call and releases it exactly once with
// GrpcConn::Close(), whether the call succeeded or failed. A checked-out connection belongs to
// that caller alone, so a pooled connection never carries two calls at once.
//
// Locking: `mu` guards the map and every list; it is held only for map and list changes or
// reads, never across dialling, closing or a call. Closing a connection means dropping its
// channel (the gRPC client reports no close error).
#pragma once

#include <grpcpp/channel.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/status.h"
#include "nameservice/name_container.h"

namespace agent::grpc {

class GrpcCache;

// One pooled connection. Owned through GrpcConnPtr; the pool holds it while idle, one caller
// holds it while checked out.
class GrpcConn : public std::enable_shared_from_this<GrpcConn> {
 public:
  GrpcConn(std::shared_ptr<::grpc::Channel> channel, std::string addr, int64_t timeStamp,
           GrpcCache* cache);

  // The gRPC client connection.
  const std::shared_ptr<::grpc::Channel>& C() const { return C_; }
  // The address it was dialled to.
  const std::string& addr() const { return addr_; }

  // Release after use: a connection in transient failure or shutdown is closed, any other is
  // handed back to its own pool under its own address (RestoreConn).
  void Close();

 private:
  friend class GrpcCache;
  std::shared_ptr<::grpc::Channel> C_;
  std::string addr_;
  int64_t timeStamp_;  // Unix seconds of creation or last hand-back; guarded by gCache_->mu
  GrpcCache* gCache_;  // the pool it belongs to; outlives the connection
};

using GrpcConnPtr = std::shared_ptr<GrpcConn>;

// A checked-out connection.
struct CheckedOut {
  GrpcConnPtr conn;        // never null
  bool created = false;    // a new connection was dialled for this check-out
  std::string pooledAddr;  // GetOneConn: the address of the pooled connection handed out,
                           // empty when a new connection was made
};

// What a check-out returns.
using ConnResult = common::Result<CheckedOut>;

// Interval of the expiry sweep of ClearExpireConns.
inline constexpr std::chrono::seconds kExpirePeriod{1800};

class GrpcCache {
 public:
  // `names` (the name table the pool looks servers up in) and `clock` must outlive the pool.
  GrpcCache(const nameservice::NameContainer& names, const common::Clock& clock)
      : names_(names), clock_(clock) {}
  GrpcCache(const GrpcCache&) = delete;
  // The clock the pool was given (its owner's), for the calls made through it.
  const common::Clock& clock() const { return clock_; }
  GrpcCache& operator=(const GrpcCache&) = delete;

  // Transfer pool: hands out the oldest idle connection of any pooled address (the requested
  // address plays no part then), else dials `address`.
  ConnResult GetOneConn(const std::string& address);

  // Heartbeat pool: picks the server for this agent's `ip` on a hash ring of the `heartbeatns`
  // instances and hands out an idle connection to it, else dials it.
  ConnResult GetOneHbsConn();

  // Hands a connection back: appended to the address's list with a fresh time stamp when the
  // address is pooled, closed when it is not (expired meanwhile).
  void RestoreConn(GrpcConnPtr conn, const std::string& address);

  // Makes sure the map has an entry (possibly an empty list) for `address`.
  void mallocGrpcCache(const std::string& address);

  // Drops each address and closes its idle connections; checked-out ones are closed on release.
  void ClearConn(const std::vector<std::string>& addresses);

  // Expiry task: every `period` (first sweep one period after start) runs SweepExpired until
  // `token` is stopped. Production passes kExpirePeriod.
  void ClearExpireConns(std::stop_token token, const std::string& shortName,
                        std::chrono::steady_clock::duration period = kExpirePeriod);

  // One expiry sweep: ClearConn of every pooled address that is not an instance of `shortName`.
  // A failed lookup skips the sweep.
  void SweepExpired(const std::string& shortName);

  // Address -> number of idle connections.
  std::map<std::string, int> GetConnNums() const;

  // Address -> time stamps of its idle connections as local "YYYY-MM-DD HH:MM:SS", list order.
  std::map<std::string, std::vector<std::string>> GetConnInfo() const;

  // Drops every address and idle connection (tests).
  void Reset();

 private:
  // Dials a new connection to `address` and registers the address; the check-out tail shared by
  // both pools.
  ConnResult takeOrDial(GrpcConnPtr taken, const std::string& address);

  const nameservice::NameContainer& names_;
  const common::Clock& clock_;
  mutable std::shared_mutex mu;
  std::map<std::string, std::deque<GrpcConnPtr>> grpcCache;  // guarded by mu
};

// Connections created in each pool since start (process-wide, like the gauges they feed).
std::atomic<int64_t>& TransferCreateGrpcConnections();
std::atomic<int64_t>& HbsCreateGrpcConnections();

// For a caller whose check-out had `created` set: adds 1 to the pool's creation counter and sets
// its gauge (TransferConnCreateNums{connections="TransferCreate"} /
// HbsConnCreateNums{connections="HbsCreate"}) to the new count, which is returned.
int64_t NoteTransferConnCreated();
int64_t NoteHbsConnCreated();

}  // namespace agent::grpc
