#include "main/agent.h"

#include "cache/delivery.h"
#include "cache/startup.h"
#include "cgroup/cgroup.h"
#include "common/start_time.h"
#include "config/config.h"
#include "config/local_ip.h"
#include "cron/clean_log.h"
#include "cron/collect.h"
#include "cron/heartbeat.h"
#include "cron/history.h"
#include "cron/watch_lists.h"
#include "cron/klog_rules.h"
#include "funcs/gauges.h"
#include "funcs/mappers.h"
#include "grpc/pool.h"
#include "log/log.h"
#include "main/address.h"
#include "main/gauges.h"
#include "ns/ns.h"
#include "toolkits/sys/kernel_release.h"

namespace agent::main {
namespace {

void startAll(common::TaskList& tasks, std::vector<common::NamedTask> named) {
  for (common::NamedTask& t : named) tasks.Start(t.name, std::move(t.body));
}

}  // namespace

Agent::Agent(const common::Clock& clock, std::stop_token stop)
    : clock_(clock),
      stop_(std::move(stop)),
      transferPool_(names_, clock),
      hbsPool_(names_, clock),
      upstream_{transferPool_, names_, &relayChannels_},
      spool_([&clock] { return clock.UnixSeconds(); }),
      cgroup_(cgroup::Paths{}, clock) {}

Agent::~Agent() { tasks_.StopAll(std::chrono::milliseconds::max()); }

bool Agent::resolveOwnAddress() {
  if (IpConfigured(config::Get()->ip)) return true;
  log::Printf("[INFO][main][main] ip is not configured,resolve it");
  config::InitLocalIp(clock_, true, stop_);
  if (stop_.stop_requested()) return false;
  tasks_.Start("resolve-ip", [this](std::stop_token token) {
    if (clock_.SleepFor(token, std::chrono::seconds(600))) config::InitLocalIp(clock_, false, token);
  });
  return true;
}

bool Agent::Start() {
  // The names of the transfer and heartbeat clusters: the first load waits for ZooKeeper.
  nameservice::ShortNameTable names = ns::BuildShortNames();
  ns::InitNameService(stop_, clock_, names_, names);
  if (stop_.stop_requested()) return false;
  common::NamedTask refresh = ns::RefreshTask(clock_, names_, std::move(names));
  tasks_.Start(refresh.name, std::move(refresh.body));
  if (!resolveOwnAddress()) return false;

  // The expiry of the connection pools.
  tasks_.Start("pool-transfer", [this](std::stop_token token) {
    transferPool_.ClearExpireConns(token, ns::kTransferNs);
  });
  tasks_.Start("pool-hbs", [this](std::stop_token token) {
    hbsPool_.ClearExpireConns(token, ns::kHeartbeatNs);
  });

  // The send queue (consumer and flush timer); the collection tasks feed it.
  const config::ConfigPtr cfg = config::Get();
  const cache::Delivery delivery = cache::DefaultDelivery(upstream_, clock_);
  sendQueue_ = std::make_unique<cache::ReceiveData>(cache::QueueCapacity(cfg->package.queuelen),
                                                    spool_, delivery);
  startAll(tasks_, cache::SendQueueTasks(*sendQueue_, *cfg));

  // The group table (the host gauges are registered first, the pools' after them), the
  // samplers that keep the histories the collectors read, and the spool refill.
  funcs::RegisterStartGauges();
  const std::vector<funcs::FuncsAndInterval> groups = funcs::MakeMappers(*cfg, histories_, clock_);
  RegisterPoolGauges();
  startAll(tasks_, cron::HistoryTasks(clock_, histories_, sys::KernelRelease().value_or("")));
  startAll(tasks_, cache::RefillTasks(spool_, delivery, *cfg));

  common::SetStartTime(clock_.UnixSeconds());
  startAll(tasks_,
           {cron::ReportVersionTask(clock_, hbsPool_), cron::HeartbeatTask(clock_, hbsPool_)});
  // The agent's own watch lists come from the heartbeat server only when heartbeat is enabled.
  if (cfg->heartbeat.enabled) {
    startAll(tasks_, {cron::WatchListTask(clock_, hbsPool_, histories_.watch)});
  }
  if (auto rules = cron::KlogRulesTask(clock_, hbsPool_, histories_.klogRules)) startAll(tasks_, {std::move(*rules)});
  startAll(tasks_, {cron::CleanLogTask(clock_)});
  // The local API: both listeners are bound here; a failure ends the process.
  http_ = http::StartHttp(http::Sources{histories_, transferPool_, hbsPool_, upstream_, clock_}, *config::Get());
  if (http_) startAll(tasks_, http::HttpTasks(*http_, *config::Get()));

  cgroup_.SetCGroupSwitch();
  cgroup_.StartCGroup(stop_);
  if (stop_.stop_requested()) return false;
  // The collection tasks, one per group, feed the send queue. The call waits 1 second first.
  cron::ValueSink sink = [queue = sendQueue_.get()](std::vector<funcs::MetricValue>&& values) {
    return queue->PutAll(std::move(values));
  };
  startAll(tasks_, cron::CollectionTasks(stop_, clock_, groups, std::move(sink)));
  return !stop_.stop_requested();
}

bool Agent::Stop(std::chrono::milliseconds taskBound, std::chrono::milliseconds spoolBound) {
  tasks_.StopAll(taskBound);
  // Values still queued or batched go to the spool instead of being lost.
  return sendQueue_ == nullptr || sendQueue_->SpoolPendingOnStop(spoolBound);
}

}  // namespace agent::main
