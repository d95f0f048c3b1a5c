// Selection of mounted filesystems from /proc/mounts for the disk capacity collector.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "toolkits/sys/regexp_list.h"

namespace agent::sys {

// One selected mount: the first two words of its /proc/mounts line as written there (octal
// escapes such as \040 kept) and the read-only flag, "1" when the options word begins with "ro,".
struct MountEntry {
  std::string device;
  std::string mountPoint;
  std::string readOnly;

  bool operator==(const MountEntry&) const = default;
};

// The white and black lists of one mount attribute, compiled.
struct WhiteBlackPatterns {
  PatternList whitelist;
  PatternList blacklist;
};

// Which mounts are reported: a line is selected when any whitelist matches its attribute, and
// dropped again when any blacklist does (the blacklist wins).
struct MountFilter {
  WhiteBlackPatterns fileSystem;
  WhiteBlackPatterns mountDevice;
  WhiteBlackPatterns mountPoint;
};

// Selects entries from the text of /proc/mounts. Block devices ("/dev...") seen at several mount
// points give one entry, holding the shortest mount point (first one on equal length) and the
// read-only flag of the first occurrence; other sources give one entry per line. Entries keep
// the order of first occurrence.
std::vector<MountEntry> ParseMountPoints(std::string_view text, const MountFilter& filter);

// Reads <root>/proc/mounts and selects from it. A read failure is passed on.
common::Result<std::vector<MountEntry>> ListMountPoint(const MountFilter& filter,
                                                       const std::filesystem::path& root = "/");

// Decodes the octal escapes the kernel writes into mount table words (\040 for a space, \011,
// \012, \134) so that the word can be used as a path.
std::string DecodeMountWord(std::string_view word);

}  // namespace agent::sys
