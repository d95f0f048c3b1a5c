/*
 * Keeps the two newest /proc/stat samples and turns the counter differences between them into
 * per-CPU percentages. The sampler calls UpdateCpuStat, which reads one sample and hands it to
 * CpuStatHistory::Push. The collector CpuMetrics lists the newest sample's CPU names and takes
 * each CPU's counter pair under the shared lock. From each pair it computes ten percentages with
 * Share, Usage and Iowait, sets the gauges and appends tagged values, then adds the softirq
 * threshold counts. Samples are held as shared pointers to const records, so Push swaps slot
 * pointers instead of editing records, and callers of Slots keep a stable view.
 */
#include "funcs/cpu.h"

#include <cmath>
#include <mutex>

#include "funcs/gauges.h"
#include "funcs/metric_value.h"
#include "log/log.h"

namespace agent::funcs {

namespace {

using sys::CpuUsage;

// The whole-host line of /proc/stat; it is left out of the softirq counts.
constexpr std::string_view kAggregateCpu = "cpu";

// 100 * delta(field) / delta(Total), differences on the unsigned counters.
double Share(const CpuCounterPair& pair, uint64_t CpuUsage::*field) {
  // The subtraction happens on the unsigned counters before conversion, so a counter that went
  // back wraps to a huge value instead of going negative. For example, with Total going 1000→1200
  // and User 300→350, the result is 100*50/200 = 25. When Total did not move, the result is NaN
  // (0/0) or infinity.
  double delta = static_cast<double>(pair.newest.*field - pair.previous.*field);
  double total = static_cast<double>(pair.newest.Total - pair.previous.Total);
  return 100 * delta / total;
}

double Usage(const CpuCounterPair& pair) {
  double total = static_cast<double>(pair.newest.Total - pair.previous.Total);
  double idle = static_cast<double>(pair.newest.Idle - pair.previous.Idle);
  // For example, with a Total delta of 200 and an Idle delta of 150, usage is 100*(200-150)/200 =
  // 25.
  return 100 * (total - idle) / total;
}

double Iowait(const CpuCounterPair& pair) {
  // Without this check, the unsigned difference of a smaller newest value would wrap to a huge
  // share.
  if (pair.newest.Iowait < pair.previous.Iowait) {
    log::WARN(
        "[funcs][cpuIowait] procStatHistory[0].Cpu.Iowait is less than "
        "procStatHistory[1].Cpu.Iowait");
    return 0;
  }
  return Share(pair, &CpuUsage::Iowait);
}

// One percentage over `history`; NaN without a counter pair.
template <class Fn>
double OverHistory(const CpuStatHistory& history, std::string_view cpu, Fn&& fn) {
  std::optional<CpuCounterPair> pair = history.Pair(cpu);
  // A quiet NaN, which CpuMetrics detects through HasNaN.
  return pair ? fn(*pair) : std::nan("");
}

double ShareOverHistory(const CpuStatHistory& history, std::string_view cpu,
                        uint64_t CpuUsage::*field) {
  return OverHistory(history, cpu, [field](const CpuCounterPair& p) { return Share(p, field); });
}

void SetCpuGauges(const std::string& cpu, const CpuPercents& p) {
  HostGauges& g = Gauges();
  const metrics::GaugeVec::LabelValues labels = {cpu};
  g.cpuUsage->Set(labels, p.usage);
  g.cpuIowait->Set(labels, p.iowait);
  g.cpuIrq->Set(labels, p.irq);
  g.cpuSoftirq->Set(labels, p.softirq);
  g.cpuIdle->Set(labels, p.idle);
  g.cpuUser->Set(labels, p.user);
  g.cpuNice->Set(labels, p.nice);
  g.cpuSystem->Set(labels, p.system);
  g.cpuSteal->Set(labels, p.steal);
  g.cpuGuest->Set(labels, p.guest);
}

void AppendCpuValues(const std::string& cpu, const CpuPercents& p, MetricValues& out) {
  // Every one of the ten values of a CPU carries the same single tag, for example "cpu=cpu3".
  const std::vector<std::string> tags = {"cpu=" + cpu};
  const std::pair<const char*, double> values[] = {
      {"sys.host.cpu.usage", p.usage},   {"sys.host.cpu.iowait", p.iowait},
      {"sys.host.cpu.irq", p.irq},       {"sys.host.cpu.softirq", p.softirq},
      {"sys.host.cpu.idle", p.idle},     {"sys.host.cpu.user", p.user},
      {"sys.host.cpu.nice", p.nice},     {"sys.host.cpu.system", p.system},
      {"sys.host.cpu.steal", p.steal},   {"sys.host.cpu.guest", p.guest},
  };
  for (const auto& [metric, value] : values) {
    out.push_back(NewMetricValue(metric, value, kGaugeType, tags));
  }
}

// CPUs whose softirq share is at or above each threshold.
struct SoftirqCounts {
  // Thresholds are inclusive. For example, a softirq share of 72 counts toward 50 and 70 but not
  // toward 85 or 90.
  static constexpr double kThresholds[4] = {50, 70, 85, 90};
  double counts[4] = {0, 0, 0, 0};

  void Add(double softirq) {
    for (int i = 0; i < 4; ++i) {
      if (kThresholds[i] <= softirq) counts[i] += 1;
    }
  }
};

void SetAndAppendSoftirqCounts(const SoftirqCounts& s, MetricValues& out) {
  HostGauges& g = Gauges();
  const std::pair<GaugePtr, const char*> rows[] = {
      {g.cpuSoftirqHigher50, "sys.host.cpu.softirq.higher50"},
      {g.cpuSoftirqHigher70, "sys.host.cpu.softirq.higher70"},
      {g.cpuSoftirqHigher85, "sys.host.cpu.softirq.higher85"},
      {g.cpuSoftirqHigher90, "sys.host.cpu.softirq.higher90"},
  };
  // The threshold gauges are set under the aggregate label "cpu", although they count the per-CPU
  // lines.
  for (int i = 0; i < 4; ++i) rows[i].first->Set({std::string(kAggregateCpu)}, s.counts[i]);
  for (int i = 0; i < 4; ++i) out.push_back(NewMetricValue(rows[i].second, s.counts[i], kGaugeType));
}

}  // namespace

// ---- history ----

void CpuStatHistory::Push(sys::ProcStat sample) {
  std::unique_lock lock(psLock);
  // These are references into the slots, so previous copies slot 0's pointer before the slots are
  // reassigned.
  const ProcStatRef& newest = procStatHistory[0];
  const ProcStatRef& before = procStatHistory[1];
  ProcStatRef previous = newest;
  // Substitution needs both slots filled; on the first two pushes slot 1 simply takes slot 0.
  if (newest && before) {
    // Records in the history are shared and never changed: substitute into a copy of slot 0.
    std::optional<sys::ProcStat> substituted;
    for (auto& [name, usage] : sample.Cpus) {
      auto last = newest->Cpus.find(name);
      // Only CPUs whose Total has not moved since slot 0 are substituted. For example, cpu3 has
      // Total 5000 in slot 1, 5200 in slot 0 and 5200 in the new sample. The new slot 0 keeps the
      // 5200 counters and the new slot 1 gets the 5000 ones, so the pair spans 200 ticks instead
      // of 0.
      if (last == newest->Cpus.end() || last->second.Total != usage.Total) continue;
      usage = last->second;
      // The copy is made only when some CPU is substituted; otherwise slot 1 shares slot 0's
      // existing record.
      if (!substituted) substituted = *newest;
      auto older = before->Cpus.find(name);
      if (older != before->Cpus.end()) {
        substituted->Cpus.insert_or_assign(name, older->second);
      } else {
        // A CPU that slot 1 lacks is dropped from the copy, so Pair reports no pair for it instead
        // of a zero-length one.
        substituted->Cpus.erase(name);
      }
    }
    if (substituted) previous = std::make_shared<const sys::ProcStat>(std::move(*substituted));
  }
  procStatHistory[1] = std::move(previous);
  procStatHistory[0] = std::make_shared<const sys::ProcStat>(std::move(sample));
}

bool CpuStatHistory::Prepared() const {
  std::shared_lock lock(psLock);
  // Slot 1 is filled only by the second push, so checking it alone answers whether two samples
  // exist.
  return procStatHistory[1] != nullptr;
}

std::array<ProcStatRef, 2> CpuStatHistory::Slots() const {
  // Returns copies of the pointers, which keep both records alive after the lock is released.
  std::unique_lock lock(psLock);
  return procStatHistory;
}

std::vector<std::string> CpuStatHistory::CpuNames() const {
  std::shared_lock lock(psLock);
  std::vector<std::string> names;
  // Empty before the first push.
  if (!procStatHistory[0]) return names;
  names.reserve(procStatHistory[0]->Cpus.size());
  for (const auto& entry : procStatHistory[0]->Cpus) names.push_back(entry.first);
  return names;
}

std::optional<CpuCounterPair> CpuStatHistory::Pair(std::string_view cpu) const {
  std::shared_lock lock(psLock);
  if (!procStatHistory[0] || !procStatHistory[1]) return std::nullopt;
  auto newest = procStatHistory[0]->Cpus.find(cpu);
  auto previous = procStatHistory[1]->Cpus.find(cpu);
  if (newest == procStatHistory[0]->Cpus.end() || previous == procStatHistory[1]->Cpus.end()) {
    return std::nullopt;
  }
  // The counters are copied, so the result does not depend on the history after the lock is
  // released.
  return CpuCounterPair{newest->second, previous->second};
}

common::Status UpdateCpuStat(CpuStatHistory& history, const std::filesystem::path& root) {
  common::Result<sys::ProcStat> sample = sys::CurrentProcStat(root);
  // A failed read returns before Push, leaving both slots as they were.
  if (!sample.ok()) return sample.status();
  history.Push(std::move(sample).value());
  return {};
}

bool CpuPrepared(const CpuStatHistory& history) { return history.Prepared(); }

std::array<ProcStatRef, 2> GetProcStats(const CpuStatHistory& history) { return history.Slots(); }

// ---- percentages ----

bool CpuPercents::HasNaN() const {
  for (double v : {usage, idle, iowait, irq, softirq, user, nice, system, steal, guest}) {
    if (std::isnan(v)) return true;
  }
  return false;
}

CpuPercents CpuPercentsOf(const CpuCounterPair& pair) {
  CpuPercents p;
  // All ten figures come from the same pair; when Total did not move, they are NaN or infinite.
  p.usage = Usage(pair);
  p.idle = Share(pair, &CpuUsage::Idle);
  p.iowait = Iowait(pair);
  p.irq = Share(pair, &CpuUsage::Irq);
  p.softirq = Share(pair, &CpuUsage::SoftIrq);
  p.user = Share(pair, &CpuUsage::User);
  p.nice = Share(pair, &CpuUsage::Nice);
  p.system = Share(pair, &CpuUsage::System);
  p.steal = Share(pair, &CpuUsage::Steal);
  p.guest = Share(pair, &CpuUsage::Guest);
  return p;
}

double cpuUsage(const CpuStatHistory& history, std::string_view cpu) {
  return OverHistory(history, cpu, Usage);
}
double cpuIdleUsage(const CpuStatHistory& history, std::string_view cpu) {
  return ShareOverHistory(history, cpu, &CpuUsage::Idle);
}
double cpuIowait(const CpuStatHistory& history, std::string_view cpu) {
  return OverHistory(history, cpu, Iowait);
}
double cpuIrq(const CpuStatHistory& history, std::string_view cpu) {
  return ShareOverHistory(history, cpu, &CpuUsage::Irq);
}
double cpuSoftIrq(const CpuStatHistory& history, std::string_view cpu) {
  return ShareOverHistory(history, cpu, &CpuUsage::SoftIrq);
}
double cpuUser(const CpuStatHistory& history, std::string_view cpu) {
  return ShareOverHistory(history, cpu, &CpuUsage::User);
}
double cpuNice(const CpuStatHistory& history, std::string_view cpu) {
  return ShareOverHistory(history, cpu, &CpuUsage::Nice);
}
double cpuSystem(const CpuStatHistory& history, std::string_view cpu) {
  return ShareOverHistory(history, cpu, &CpuUsage::System);
}
double cpuSteal(const CpuStatHistory& history, std::string_view cpu) {
  return ShareOverHistory(history, cpu, &CpuUsage::Steal);
}
double cpuGuest(const CpuStatHistory& history, std::string_view cpu) {
  return ShareOverHistory(history, cpu, &CpuUsage::Guest);
}

// ---- collector ----

MetricValues CpuMetrics(const CpuStatHistory& history) {
  MetricValues out;
  // Prepared, CpuNames and Pair each take the lock separately. A Push in between can change the
  // samples, which is why a listed CPU may turn out to have no pair below.
  if (!history.Prepared()) return out;
  const std::vector<std::string> names = history.CpuNames();
  // Ten values per CPU plus the four threshold counts.
  out.reserve(names.size() * 10 + 4);
  SoftirqCounts softirq;
  for (const std::string& cpu : names) {
    std::optional<CpuCounterPair> pair = history.Pair(cpu);
    if (!pair) {
      log::INFOF("[funcs][CpuMetrics] cpu: {} has no counters in the previous sample, skipped",
                 cpu);
      continue;
    }
    CpuPercents p = CpuPercentsOf(*pair);
    // A skipped CPU's gauges keep their values from the previous collection.
    if (p.HasNaN()) {
      log::ERRORF("[funcs][CpuMetrics] Value nan exist. cpu: {}, total: {} \n", cpu,
                  pair->newest.Total);
      continue;
    }
    // Only per-CPU lines are counted; the aggregate line would otherwise count twice.
    if (cpu != kAggregateCpu) softirq.Add(p.softirq);
    SetCpuGauges(cpu, p);
    AppendCpuValues(cpu, p, out);
  }
  // The counts are set and appended even when every CPU was skipped, in which case all four are 0.
  SetAndAppendSoftirqCounts(softirq, out);
  return out;
}

}  // namespace agent::funcs
