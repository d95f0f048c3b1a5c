// Apparent sizes of a directory tree, as `du -b` reports them (apparent sizes in bytes, no other
// option): one entry per directory of the tree, every directory after the ones below it and the
// given directory last; each the sum of the sizes (st_size) of the directory itself and of
// everything below it. Symbolic links are not followed (a link counts its own size, the given
// path too); mount points are crossed; a file or directory reached a second time through a hard
// link is counted once in the whole walk, under the first directory that reached it.
//
// The walk can block for as long as the filesystem does (a network mount whose server is gone):
// callers bound it (bounded_read.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/status.h"

namespace agent::sys {

struct DirUsage {
  uint64_t bytes = 0;
  std::string path;  // the given path, or it and "/" and the names below it

  bool operator==(const DirUsage&) const = default;
};

// Deeper than this, a walk fails rather than hold one open directory per level.
inline constexpr int kMaxDirDepth = 256;

// The entries for `path`; a path that is not a directory gives one entry, its own size. Fails
// with "<call> <path>: <system text>" when the path or a directory below it cannot be read (du
// then printed what it could and failed). An entry that disappears between the listing of its
// directory and its status is passed over (a spool file sent meanwhile).
common::Result<std::vector<DirUsage>> ApparentDirSizes(const std::string& path);

// The entries as `du -b` prints them: "<bytes>\t<path>\n" each.
std::string DuLines(const std::vector<DirUsage>& usage);

}  // namespace agent::sys
