// The host's pseudo-files that the samplers read every second (/proc/stat, /proc/meminfo, ...):
// their descriptors stay open for the life of the process and each read starts again at offset 0,
// where the kernel writes the text anew. This spares the path walk of an open and the close on
// every sample. The link speeds of the host's interfaces (/sys/class/net/<name>/speed, at most 32
// of them) are kept the same way. Only those exact host paths are kept (a fixture root is always
// read afresh). A file whose read fails (an interface that went away) is closed and opened again
// on the next call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace agent::sys {

// The whole text of `path` read through its kept descriptor, opened on the first call. Nothing
// when `path` is not one of the kept files, or when opening or reading it failed (the descriptor
// is then closed and opened again on a later call): the caller reads the file the ordinary way,
// which also names the failure. Thread-safe: one reader at a time per file.
std::optional<std::string> ReadKeptProcFile(const std::filesystem::path& path);

}  // namespace agent::sys
