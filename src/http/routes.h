// The routes of the local API and what they read from the agent.
#pragma once

#include "funcs/histories.h"
#include "grpc/pool.h"
#include "grpc/transfer.h"
#include "http/pprof.h"  // profileRoutes: the diagnostic routes
#include "http/router.h"

namespace agent::http {

// What the routes show of the running agent. Everything belongs to the agent's owner and
// outlives the listeners.
struct Sources {
  const funcs::Histories& histories;    // "/api/cache"
  const grpc::GrpcCache& transferPool;  // "/api/stats"
  grpc::GrpcCache& hbsPool;             // "/api/stats"; the bare-metal relays
  const grpc::Upstream& upstream;       // "/api/update", "/api/upload": the forwards
  const common::Clock& clock;           // "/api/stats", the profiles, the listeners
};

// The version answer's "commitNo": the source revision the agent was built from (40 hex digits).
const char* CommitNo();

// Registers the local API ("/api...", "/debug/transfer", "/debug/zk") on `engine`; `sources` must
// outlive it.
void router(Router& engine, const Sources& sources);

}  // namespace agent::http
