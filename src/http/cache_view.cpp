/*
 * Turns copies of the sampler histories into compact JSON for the cache route. CacheHandler picks
 * a history by the query's "type", copies it through funcs::GetDiskStats or funcs::GetProcStats,
 * and hands the copy to DiskCacheJson or ProcCacheJson. diskRecord, procRecord and cpuRecord each
 * map one record to an ordered_json, so members come out in the order they are listed, and an
 * empty reference becomes JSON null.
 */
#include "http/cache_view.h"

#include <nlohmann/json.hpp>

#include "common/local_time.h"
#include "http/json_body.h"

namespace agent::http {
namespace {

using nlohmann::ordered_json;

ordered_json diskRecord(const funcs::DiskStatsRef& record) {
  // An empty reference encodes as null instead of being dereferenced.
  if (!record) return nullptr;
  const sys::DiskStats& d = *record;
  return ordered_json{
      {"Major", d.Major},
      {"Minor", d.Minor},
      {"Device", d.Device},
      {"ReadRequests", d.ReadRequests},
      {"ReadMerged", d.ReadMerged},
      {"ReadSectors", d.ReadSectors},
      {"MsecRead", d.MsecRead},
      {"WriteRequests", d.WriteRequests},
      {"WriteMerged", d.WriteMerged},
      {"WriteSectors", d.WriteSectors},
      {"MsecWrite", d.MsecWrite},
      {"IosInProgress", d.IosInProgress},
      {"MsecTotal", d.MsecTotal},
      {"MsecWeightedTotal", d.MsecWeightedTotal},
      {"TS", common::FormatRfc3339Local(d.TS, true)},
  };
}

ordered_json cpuRecord(const sys::CpuUsage& c) {
  return ordered_json{
      {"User", c.User},     {"Nice", c.Nice},   {"System", c.System},   {"Idle", c.Idle},
      {"Iowait", c.Iowait}, {"Irq", c.Irq},     {"SoftIrq", c.SoftIrq}, {"Steal", c.Steal},
      {"Guest", c.Guest},   {"Total", c.Total},
  };
}

ordered_json procRecord(const funcs::ProcStatRef& sample) {
  if (!sample) return nullptr;
  ordered_json cpus = ordered_json::object();
  // ordered_json keeps the CPU names in the order the sample's map yields them.
  for (const auto& [name, usage] : sample->Cpus) cpus[name] = cpuRecord(usage);
  return ordered_json{
      {"Cpus", std::move(cpus)},
      {"Ctxt", sample->Ctxt},
      {"Processes", sample->Processes},
      {"ProcsRunning", sample->ProcsRunning},
      {"ProcsBlocked", sample->ProcsBlocked},
  };
}

}  // namespace

std::string DiskCacheJson(const funcs::DiskStatsMap& snapshot) {
  ordered_json devices = ordered_json::object();
  for (const auto& [device, pair] : snapshot) {
    // Each device gets a two-element array, slot 0 then slot 1, each null when empty; an empty
    // snapshot gives "{}".
    devices[device] = ordered_json::array({diskRecord(pair[0]), diskRecord(pair[1])});
  }
  return CompactJson(devices);
}

std::string ProcCacheJson(const std::array<funcs::ProcStatRef, 2>& samples) {
  return CompactJson(ordered_json::array({procRecord(samples[0]), procRecord(samples[1])}));
}

Handler CacheHandler(const funcs::Histories& histories) {
  // The handler captures `histories` by reference only, so it must not outlive them.
  return [&histories](const Request& request) {
    const std::string type = request.Query("type");
    if (type == "disk") return Json(DiskCacheJson(funcs::GetDiskStats(histories.disk)));
    if (type == "proc") return Json(ProcCacheJson(funcs::GetProcStats(histories.cpu)));
    // An unknown or missing type still answers status 200, with this JSON string as the body.
    return Json(CompactJson(nlohmann::json("No this Map")));
  };
}

}  // namespace agent::http
