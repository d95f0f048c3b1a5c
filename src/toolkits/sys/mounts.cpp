/*
 * Selects mount table lines and decodes mount words. ParseMountPoints walks /proc/mounts text line
 * by line and filters each line through selected, using its device, mount point and filesystem
 * type. It merges a repeated block device into that device's first entry. ListMountPoint only
 * supplies the file text, and DecodeMountWord turns a stored word back into a path.
 */
#include "toolkits/sys/mounts.h"

#include <algorithm>

#include "common/split.h"
#include "toolkits/sys/proc_text.h"

namespace agent::sys {
namespace {

bool selected(const MountFilter& filter, std::string_view device, std::string_view mountPoint,
              std::string_view fsType) {
  // A line must match at least one whitelist among the three attributes, and must then pass every
  // blacklist.
  const bool white = CheckRegexpList(device, filter.mountDevice.whitelist, true) ||
                     CheckRegexpList(mountPoint, filter.mountPoint.whitelist, true) ||
                     CheckRegexpList(fsType, filter.fileSystem.whitelist, true);
  if (!white) return false;
  return CheckRegexpList(device, filter.mountDevice.blacklist, false) &&
         CheckRegexpList(mountPoint, filter.mountPoint.blacklist, false) &&
         CheckRegexpList(fsType, filter.fileSystem.blacklist, false);
}

bool isOctal(char c) { return c >= '0' && c <= '7'; }

}  // namespace

std::vector<MountEntry> ParseMountPoints(std::string_view text, const MountFilter& filter) {
  std::vector<MountEntry> entries;
  common::ForEachLine(text, [&](std::string_view line) {
    const auto words = common::SplitFields(line);
    if (words.size() < 4) return;
    const auto device = words[0];
    const auto mountPoint = words[1];
    if (!selected(filter, device, mountPoint, words[2])) return;
    // The flag depends only on how the options word starts; "rw,..." or any other start gives "0".
    const std::string readOnly = words[3].starts_with("ro,") ? "1" : "0";

    // Only /dev sources are merged, and a later mount can only shorten the stored mount point. For
    // example, /dev/sda1 at /mnt/data and then at /a keeps /a, along with the first line's
    // read-only flag.
    if (device.starts_with("/dev")) {
      auto same = std::find_if(entries.begin(), entries.end(),
                               [&](const MountEntry& e) { return e.device == device; });
      if (same != entries.end()) {
        if (mountPoint.size() < same->mountPoint.size()) same->mountPoint = mountPoint;
        return;
      }
    }
    entries.push_back({std::string(device), std::string(mountPoint), readOnly});
  });
  return entries;
}

common::Result<std::vector<MountEntry>> ListMountPoint(const MountFilter& filter,
                                                       const std::filesystem::path& root) {
  const common::Result<std::string> text = ReadWholeFile(UnderRoot(root, "/proc/mounts"));
  if (!text.ok()) return text.status();
  return ParseMountPoints(*text, filter);
}

std::string DecodeMountWord(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  for (size_t i = 0; i < word.size(); ++i) {
    // An escape is a backslash followed by three octal digits, so \040 becomes 0*64+4*8+0 = 32, a
    // space. A backslash without three octal digits after it is copied as it is.
    if (word[i] == '\\' && i + 3 < word.size() && isOctal(word[i + 1]) &&
        isOctal(word[i + 2]) && isOctal(word[i + 3])) {
      out += static_cast<char>((word[i + 1] - '0') * 64 + (word[i + 2] - '0') * 8 +
                               (word[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += word[i];
  }
  return out;
}

}  // namespace agent::sys
