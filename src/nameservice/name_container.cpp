/*
 * Keeps the short-name table: each short name maps to a list of full node names, and each full
 * name maps to a shared, immutable record holding ip and port. Writers build records outside the
 * lock and then swap a whole list in one exclusive section. Readers take the lock shared and
 * either pick one entry at random or copy every entry. Watcher threads started by the fetch code
 * are owned here: StopWatchers joins them, and the destructor calls it.
 */
#include "nameservice/name_container.h"

#include <utility>

#include "common/random.h"
#include "log/log.h"

namespace agent::nameservice {

// Joining here ensures that no watcher thread, which captures this, runs while the members are
// being destroyed.
NameContainer::~NameContainer() { StopWatchers(); }

void NameContainer::SetName(const std::string& shortName, const std::string& fullName,
                            NameNodeContent record) {
  // The record is wrapped before the lock is taken, so the exclusive section only moves pointers.
  auto stored = std::make_shared<const NameNodeContent>(std::move(record));
  std::unique_lock lock(mu_);
  MapNNC[fullName] = std::move(stored);
  // The full name is appended without checking for duplicates: storing the same full name twice
  // lists it twice, which doubles its chance in GetName.
  MapNameValues[shortName].push_back(fullName);
}

void NameContainer::SetNameBatch(const std::string& shortName,
                                 const std::vector<std::string>& fullNames,
                                 const std::vector<NameNodeContent>& records) {
  std::vector<std::shared_ptr<const NameNodeContent>> stored;
  // If either input is empty, nothing is stored and the short name ends with an empty list.
  const bool fill = !fullNames.empty() && !records.empty();
  if (fill) {
    // Only the first min(fullNames.size(), records.size()) pairs are used. For example, 3 names
    // and 2 records store 2 entries.
    for (size_t k = 0; k < fullNames.size() && k < records.size(); ++k) {
      stored.push_back(std::make_shared<const NameNodeContent>(records[k]));
    }
  }
  std::unique_lock lock(mu_);
  // operator[] creates the entry for an unseen short name, so after this call GetName reports
  // ErrShortNameEmpty instead of ErrShortNameUnknown.
  std::vector<std::string>& list = MapNameValues[shortName];
  list.clear();
  for (size_t k = 0; k < stored.size(); ++k) {
    MapNNC[fullNames[k]] = stored[k];
    list.push_back(fullNames[k]);
  }
}

void NameContainer::ClearNameValues(const std::string& shortName) {
  std::unique_lock lock(mu_);
  // The short name stays a key with an empty list, and its MapNNC records remain. Later lookups
  // therefore give ErrShortNameEmpty.
  MapNameValues[shortName].clear();
}

common::Result<Instance> NameContainer::GetName(const std::string& shortName) const {
  std::shared_lock lock(mu_);
  auto names = MapNameValues.find(shortName);
  if (names == MapNameValues.end()) return ErrShortNameUnknown;
  const std::vector<std::string>& list = names->second;
  if (list.empty()) return ErrShortNameEmpty;
  // The index is drawn from [0, size-1]. For example, a list of 3 gives index 0, 1 or 2 with equal
  // chance.
  const std::string& fullName = list[common::RandIntn(static_cast<int64_t>(list.size()))];
  if (fullName.empty()) {
    log::ERRORF("[name_container]no full name for short name {}", shortName);
    return ErrNoFullName;
  }
  auto record = MapNNC.find(fullName);
  if (record == MapNNC.end() || record->second == nullptr) {
    log::ERRORF("[name_container]no name node content for full name {}", fullName);
    return ErrNoNameNode;
  }
  // The ip and port are copied out, so nothing returned depends on the lock.
  return Instance{record->second->ip(), record->second->port()};
}

NameBatchResult NameContainer::GetNameBatch(const std::string& shortName) const {
  std::shared_lock lock(mu_);
  auto names = MapNameValues.find(shortName);
  if (names == MapNameValues.end()) return ErrShortNameUnknown;
  if (names->second.empty()) return ErrShortNameEmpty;
  std::vector<NameNodeContent> out;
  out.reserve(names->second.size());
  for (const std::string& fullName : names->second) {
    auto record = MapNNC.find(fullName);
    NameNodeContent copy;
    if (record != MapNNC.end() && record->second != nullptr) {
      copy = *record->second;
    } else {
      copy.set_ip("");
      copy.set_port(0);
    }
    out.push_back(std::move(copy));
  }
  return out;
}

std::string NameContainer::String() const {
  std::shared_lock lock(mu_);
  std::string out = "{";
  for (const auto& [shortName, list] : MapNameValues) {
    // The output starts as "{", so a separator is added only after the first short name has been
    // written.
    if (out.size() > 1) out += ", ";
    out += shortName + ": [";
    for (size_t k = 0; k < list.size(); ++k) {
      if (k > 0) out += ", ";
      out += list[k];
      auto record = MapNNC.find(list[k]);
      if (record != MapNNC.end() && record->second != nullptr) {
        out += fmt::format("={}:{}", record->second->ip(), record->second->port());
      }
    }
    out += "]";
  }
  // "}}" is fmt's escaped closing brace. The result looks like "{transferns: [/p/a=ip:port]}
  // records=1".
  out += fmt::format("}} records={}", MapNNC.size());
  return out;
}

void NameContainer::StopWatchers() {
  // The threads are moved out under the lock and joined after it is released. A concurrent
  // FetchZkName therefore does not wait through the joins; it sees stopped_ and starts nothing.
  std::vector<std::jthread> watchers;
  {
    std::lock_guard lock(watchersMu_);
    stopped_ = true;
    watchers.swap(watchers_);
  }
  for (std::jthread& w : watchers) w.request_stop();
  watchers.clear();  // joins
  std::lock_guard lock(watchersMu_);
  // The flag is reset so that later FetchZkName calls can start watchers again.
  stopped_ = false;
}

}  // namespace agent::nameservice
