// The encoding of the cached samples ("/api/cache").
#include "http/cache_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "testlib/time_zone.h"

namespace agent::http {
namespace {

using namespace std::chrono;

// A whole-second instant, so any added fraction shows up exactly in the encoded TS.
constexpr sys_seconds kNoonUtc{seconds(1709640000)};  // 2024-03-05 12:00:00 UTC

// Fills the eleven counters with base + 1 through base + 11, so each encoded value identifies its
// field: with base 100, ReadRequests is 101 and MsecWeightedTotal is 111. Major and minor are
// fixed at 8 and 0.
sys::DiskStats disk(const std::string& device, uint64_t base, system_clock::time_point ts) {
  return sys::DiskStats{8,        0,        device,   base + 1, base + 2,  base + 3,  base + 4,
                        base + 5, base + 6, base + 7, base + 8, base + 9, base + 10, base + 11,
                        ts};
}

funcs::DiskStatsRef ref(sys::DiskStats d) { return std::make_shared<const sys::DiskStats>(d); }

// Encodes in UTC.
class CacheViewTest : public ::testing::Test {
 private:
  // Sets the time zone to UTC for the test's lifetime, so TS strings end in Z.
  testlib::ScopedTimeZone zone_{"UTC"};
};

// An empty map encodes as {}. Otherwise devices come out in ascending name order whatever the
// insertion order, each as a two-element array with null for a missing sample. TS carries a
// fraction only when there is one: 12:00:01.5 but 12:00:01.
TEST_F(CacheViewTest, DiskRecordsInDeclarationOrderDevicesAscendingNullForMissing) {
  EXPECT_EQ(DiskCacheJson({}), "{}");

  funcs::DiskStatsMap map;
  map["sdb"] = {ref(disk("sdb", 100, kNoonUtc + milliseconds(1500))), nullptr};
  map["sda"] = {ref(disk("sda", 0, kNoonUtc + seconds(1))), ref(disk("sda", 0, kNoonUtc))};
  const std::string text = DiskCacheJson(map);
  const std::string sdb =
      R"({"Major":8,"Minor":0,"Device":"sdb","ReadRequests":101,"ReadMerged":102,)"
      R"("ReadSectors":103,"MsecRead":104,"WriteRequests":105,"WriteMerged":106,)"
      R"("WriteSectors":107,"MsecWrite":108,"IosInProgress":109,"MsecTotal":110,)"
      R"("MsecWeightedTotal":111,"TS":"2024-03-05T12:00:01.5Z"})";
  EXPECT_NE(text.find(R"("sdb":[)" + sdb + ",null]}"), std::string::npos) << text;
  // sda sorts first, so the whole text begins with its record.
  EXPECT_EQ(text.rfind(R"({"sda":[{"Major":8,"Minor":0,"Device":"sda",)", 0), 0u) << text;
  EXPECT_NE(text.find(R"("TS":"2024-03-05T12:00:01Z"},{"Major")"), std::string::npos) << text;
  EXPECT_LT(text.find("\"sda\""), text.find("\"sdb\""));
}

// The two slots are encoded in order, with null for an empty one. CPU keys come out in string
// order, so cpu10 comes before cpu2.
TEST_F(CacheViewTest, ProcSamplesNewestFirstNullBeforeTaken) {
  EXPECT_EQ(ProcCacheJson({nullptr, nullptr}), "[null,null]");

  sys::ProcStat sample;
  sample.Cpus["cpu"] = sys::CpuUsage{1, 2, 3, 4, 5, 6, 7, 8, 9, 45};
  sample.Cpus["cpu10"] = sys::CpuUsage{};
  sample.Cpus["cpu2"] = sys::CpuUsage{};
  sample.Ctxt = 100;
  sample.Processes = 200;
  sample.ProcsRunning = 3;
  sample.ProcsBlocked = 1;
  const std::string text =
      ProcCacheJson({std::make_shared<const sys::ProcStat>(sample), nullptr});
  const std::string zero =
      R"({"User":0,"Nice":0,"System":0,"Idle":0,"Iowait":0,"Irq":0,"SoftIrq":0,"Steal":0,)"
      R"("Guest":0,"Total":0})";
  EXPECT_EQ(text,
            R"([{"Cpus":{"cpu":{"User":1,"Nice":2,"System":3,"Idle":4,"Iowait":5,"Irq":6,)"
            R"("SoftIrq":7,"Steal":8,"Guest":9,"Total":45},"cpu10":)" + zero +
                R"(,"cpu2":)" + zero +
                R"(},"Ctxt":100,"Processes":200,"ProcsRunning":3,"ProcsBlocked":1},null])");
}

// The type query is matched case-sensitively and only "disk" and "proc" are known. A missing,
// empty or other value still gets status 200 JSON, with a fixed quoted string as the body.
TEST_F(CacheViewTest, HandlerByType) {
  funcs::Histories histories;
  const Handler handler = CacheHandler(histories);
  auto get = [&handler](const char* type) {
    Request request;
    request.method = "GET";
    request.path = "/api/cache";
    if (type) request.query["type"] = type;
    return handler(request);
  };
  for (const char* other : {static_cast<const char*>(nullptr), "", "Disk", "PROC", "net"}) {
    const Response r = get(other);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.contentType, kJsonType);
    EXPECT_EQ(r.body, "\"No this Map\"") << (other ? other : "(none)");
  }
  EXPECT_EQ(get("disk").body, "{}");
  EXPECT_EQ(get("proc").body, "[null,null]");

  // After one disk update the vda entry holds the new sample first and null second; after one Push
  // the proc list is the sample followed by null.
  histories.disk.Update({disk("vda", 0, kNoonUtc)});
  sys::ProcStat sample;
  sample.Ctxt = 7;
  histories.cpu.Push(sample);
  EXPECT_EQ(nlohmann::json::parse(get("disk").body)["vda"][1], nullptr);
  EXPECT_EQ(nlohmann::json::parse(get("disk").body)["vda"][0]["Device"], "vda");
  const nlohmann::json proc = nlohmann::json::parse(get("proc").body);
  ASSERT_EQ(proc.size(), 2u);
  EXPECT_EQ(proc[0]["Ctxt"], 7);
  EXPECT_EQ(proc[1], nullptr);
}

}  // namespace
}  // namespace agent::http
