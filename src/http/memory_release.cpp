#include "http/memory_release.h"

#include <malloc.h>

namespace agent::http {

void ReleaseFreeMemory() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  ::malloc_trim(0);
#endif
}

}  // namespace agent::http
