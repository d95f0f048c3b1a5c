// sink: a local receiver of the agent's transfer and heartbeat calls (development, tests and the
// local run). Listens on 127.0.0.1 only. See README.md in this folder.
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "control.h"
#include "options.h"
#include "registration.h"
#include "request_log.h"
#include "services.h"

namespace {

// Blocks the stop signals in every thread (gRPC's threads inherit the mask) so that main can
// wait for them with sigwait.
sigset_t blockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

int waitForStop(const sigset_t& set) {
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  return signal;
}

}  // namespace

int main(int argc, char** argv) {
  const sigset_t stopSignals = blockStopSignals();
  sink::Options options;
  std::string error;
  if (!sink::ParseOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "sink: %s\n", error.c_str());
    return 2;
  }

  sink::RequestLog log;
  if (!log.Open(options.out)) {
    std::fprintf(stderr, "sink: cannot open %s\n", options.out.c_str());
    return 1;
  }
  log.SetWithValues(!options.countsOnly);
  sink::Controller controller(options.behaviour, options.control);
  sink::SinkContext context{&controller, &log, options.token};
  sink::TransferService transfer(context);
  sink::HeartBeaterService heartbeater(context);

  int port = 0;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:" + std::to_string(options.port),
                           grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(&transfer);
  builder.RegisterService(&heartbeater);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || port == 0) {
    std::fprintf(stderr, "sink: cannot listen on 127.0.0.1:%d\n", options.port);
    return 1;
  }

  sink::Registration registration;
  if (!options.registers.empty() &&
      !registration.Register(options.zk, options.registers, options.node, port, error)) {
    std::fprintf(stderr, "sink: %s\n", error.c_str());
    server->Shutdown();
    return 1;
  }

  // Readers wait for this line: the sink serves and its instance nodes exist.
  std::printf("{\"event\":\"listening\",\"addr\":\"127.0.0.1:%d\",\"port\":%d}\n", port, port);
  std::fflush(stdout);

  const int signal = waitForStop(stopSignals);
  std::fprintf(stderr, "sink: stopping on signal %d\n", signal);
  registration.Close();
  server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  return 0;
}
