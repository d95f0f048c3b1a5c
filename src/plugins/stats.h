// Plugin statistics: per plugin name its latest and largest run latency and its number of
// failed runs, and the process-wide count of values produced by plugins.
//
// Each map has its own reader-writer lock; readers get a copy. No part of this agent runs
// plugins, so in practice the maps stay empty and the count stays 0.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

namespace agent::plugins {

using PluginStatMap = std::map<std::string, int64_t>;

PluginStatMap GetCurrentLatencyMap();
PluginStatMap GetMaxLantencyMap();
PluginStatMap GetFailedNumMap();

// Number of metric values produced by plugins since start.
std::atomic<int64_t>& PluginProcesNum();

// Records one plugin run: its latency in milliseconds (current and, when larger, maximum), a
// failure when `failed`, and `values` more values produced.
void RecordPluginRun(const std::string& name, int64_t latencyMs, bool failed, int64_t values);

}  // namespace agent::plugins
