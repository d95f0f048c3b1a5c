// metrics_doc: writes docs/metrics.md, the list of every metric the agent sends, from the metric
// catalogue (define/metric_overview.h), the collector group table (funcs/mappers.h) and the rows
// of reference.cpp (collector, unit, tags).
//
//   metrics_doc [OUT]   writes the document to OUT, or to standard output
//
// Fails (status 1, the names on standard error) when a catalogue metric, or a collector of the
// group table, has no reference row.
#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "define/metric_overview.h"
#include "funcs/histories.h"
#include "funcs/mappers.h"
#include "metrics_doc/reference.h"

namespace {

using namespace agent;

struct Group {
  std::string name;
  std::string intervalKey;
  std::vector<std::string> collectors;
};

// The group table with each group's interval key: the table is built from a configuration whose
// interval keys all differ, so a group's interval names its key.
std::vector<Group> Groups() {
  const std::map<int64_t, std::string> keys = {
      {101, "transfer.interval"}, {102, "interval.cpu"},  {103, "interval.net"},
      {104, "interval.mem"},      {105, "interval.load"}, {106, "interval.diskio"},
      {107, "interval.agent"}};
  config::GlobalConfig cfg;
  cfg.transfer.interval = 101;
  cfg.interval.cpu = 102;
  cfg.interval.net = 103;
  cfg.interval.mem = 104;
  cfg.interval.load = 105;
  cfg.interval.diskio = 106;
  cfg.interval.agent = 107;
  funcs::Histories histories;
  std::vector<Group> out;
  for (const funcs::FuncsAndInterval& g : funcs::MakeMappers(cfg, histories, common::RealClock())) {
    Group group{g.Name, keys.count(g.Interval) ? keys.at(g.Interval) : "?", {}};
    for (const funcs::Collector& c : g.Fs) group.collectors.push_back(c.name);
    out.push_back(std::move(group));
  }
  return out;
}

struct CatalogueEntry {
  std::string category;
  std::string annotation;
};

std::map<std::string, CatalogueEntry> Catalogue() {
  std::map<std::string, CatalogueEntry> out;
  for (const auto& [category, records] : define::MetricOverview()) {
    for (const define::Metric& m : records) out[m.Name] = {category, m.Annotation};
  }
  for (const define::Metric* m : {&define::ProcessCount(), &define::ProcessCountPercent()}) {
    out[m->Name] = {"", m->Annotation};
  }
  return out;
}

std::string Join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

std::string Document(const std::vector<Group>& groups,
                     const std::map<std::string, CatalogueEntry>& catalogue) {
  std::map<std::string, const Group*> groupOf;
  for (const Group& g : groups) {
    for (const std::string& c : g.collectors) groupOf[c] = &g;
  }
  std::ostringstream out;
  out << "# Metrics\n\n"
         "Every metric the agent sends. Generated from the code (the metric catalogue, the collector\n"
         "group table and tools/metrics_doc/reference.cpp): do not edit; after adding or changing a\n"
         "metric run `cmake --build build --target metrics_md`.\n\n"
         "Every value is a gauge (`\"MetricType\": \"gauge\"`) rounded to one decimal, sent with the\n"
         "host's `ip` as `Endpoint`, the time of its collection pass as `Timestamp` and its group's\n"
         "interval in seconds as `Frequency`. Tags are `key=value` pairs joined by `,`, in the order\n"
         "given. The catalogue category is the one the local API shows at `/api/collect`.\n\n"
         "## Collector groups\n\n"
         "Each group runs its collectors in this order on its own interval (a configured interval\n"
         "below 1 counts as 60 s).\n\n"
         "| Group | Collectors | Interval |\n|---|---|---|\n";
  for (const Group& g : groups) {
    out << fmt::format("| {} | {} | `{}` |\n", g.name, Join(g.collectors, ", "), g.intervalKey);
  }
  out << "\n## Metrics\n\n"
         "A metric whose group reads \"not collected\" is in the catalogue but its collector is not\n"
         "part of this agent yet.\n\n"
         "| Metric | Unit | Tags | Group | Category | Description |\n|---|---|---|---|---|---|\n";
  for (const metrics_doc::Reference& r : metrics_doc::References()) {
    const auto entry = catalogue.find(r.name);
    const std::string category = entry != catalogue.end() ? entry->second.category : "";
    const std::string description =
        entry != catalogue.end() && !entry->second.annotation.empty() ? entry->second.annotation
                                                                      : r.description;
    const auto group = groupOf.find(r.collector);
    out << fmt::format("| `{}` | {} | {} | {} | {} | {} |\n", r.name, r.unit,
                       r.tags.empty() ? "none" : r.tags,
                       group != groupOf.end() ? group->second->name : "not collected",
                       category.empty() ? "none" : category, description);
  }
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  const auto catalogue = Catalogue();
  std::map<std::string, bool> referenced;
  for (const auto& r : metrics_doc::References()) referenced[r.name] = true;
  int missing = 0;
  for (const auto& [name, entry] : catalogue) {
    if (!referenced.count(name)) {
      std::cerr << "metrics_doc: " << name << " has no row in tools/metrics_doc/reference.cpp\n";
      ++missing;
    }
  }
  std::map<std::string, bool> documentedCollector;
  for (const auto& r : metrics_doc::References()) documentedCollector[r.collector] = true;
  const std::vector<Group> groups = Groups();
  for (const Group& g : groups) {
    for (const std::string& c : g.collectors) {
      if (!documentedCollector.count(c)) {
        std::cerr << "metrics_doc: collector " << c << " (group " << g.name
                  << ") has no row in tools/metrics_doc/reference.cpp\n";
        ++missing;
      }
    }
  }
  if (missing > 0) return 1;

  const std::string doc = Document(groups, catalogue);
  if (argc < 2) {
    std::cout << doc;
    return 0;
  }
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << doc;
  file.close();
  if (!file) {
    std::cerr << "metrics_doc: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
