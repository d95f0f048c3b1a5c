// The gRPC library's mutexes (Abseil's) record the order of every pair of locks taken, to report
// deadlocks, when Abseil is built without NDEBUG as Debian's is: a graph update on the locks of
// every call and timer. The agent turns that off once, at its start, before any channel exists;
// its own lock order is checked by its tests under ThreadSanitizer.
#pragma once

namespace agent::grpc {

void SkipLibraryLockOrderChecks();

}  // namespace agent::grpc
