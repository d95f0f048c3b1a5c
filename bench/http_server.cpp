// The local API's router and loopback listener, as the agent builds them, with 2,000 gauge series
// registered, for a load generator to measure (bench/http_wrk.sh). Prints the port, serves until
// standard input closes.
#include <iostream>
#include <stop_token>
#include <thread>

#include "funcs/histories.h"
#include "grpc/pool.h"
#include "http/listener.h"
#include "http/routes.h"
#include "metrics/gauge_vec.h"
#include "metrics/registry.h"
#include "nameservice/name_container.h"

int main() {
  using namespace agent;
  // 2,000 series: 20 families of 100 series each.
  for (int f = 0; f < 20; ++f) {
    auto gauge = std::make_shared<metrics::GaugeVec>("bench_family_" + std::to_string(f),
                                                     "benchmark series", std::vector<std::string>{"device"});
    for (int s = 0; s < 100; ++s) gauge->Set({"dev" + std::to_string(s)}, s * 1.5 + f);
    metrics::DefaultRegistry().Register(gauge);
  }
  nameservice::NameContainer names;
  agent::grpc::GrpcCache transferPool(names, agent::common::RealClock()),
      hbsPool(names, agent::common::RealClock());
  agent::grpc::Upstream upstream{transferPool, names};
  funcs::Histories histories;
  const common::Clock& clock = common::RealClock();
  http::Router engine(std::cerr, clock);
  http::profileRoutes(engine, clock);
  http::router(engine, http::Sources{histories, transferPool, hbsPool, upstream, clock});
  http::Listener listener(engine, http::LoopbackLimits(), clock);
  if (const common::Status s = listener.Listen("127.0.0.1", 0); !s.ok()) {
    std::cerr << s.message() << "\n";
    return 1;
  }
  std::cout << listener.Port() << std::endl;
  std::stop_source stop;
  std::thread serving([&] { (void)listener.Serve(stop.get_token()); });
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  stop.request_stop();
  serving.join();
  return 0;
}
