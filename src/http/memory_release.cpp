/*
 * Wraps glibc's malloc_trim and mallopt; outside glibc, or under an address or thread sanitizer,
 * both do nothing.
 */
#include "http/memory_release.h"

#include <malloc.h>

namespace agent::http {

void ReleaseFreeMemory() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  ::malloc_trim(0);
#endif
}

void MapLargeBlocksApart() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  ::mallopt(M_MMAP_THRESHOLD, kMappedFrom);
#endif
}

}  // namespace agent::http
