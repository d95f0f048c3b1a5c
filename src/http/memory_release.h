// Giving the heap's free memory back to the system after a large request.
#pragma once

namespace agent::http {

// Returns the free pages of every allocator arena to the system (the body of a large push and
// its decoded tree are freed in the connection thread's arena, which the allocator otherwise
// keeps for the life of the process). Takes each arena's lock in turn: call it after a large
// request, not per request.
void ReleaseFreeMemory();

// Makes the allocator map every block of kMappedFrom bytes or more on its own, for good (by
// default the size grows with the largest block freed). Such blocks go back to the system the
// moment they are freed, also those the transfer client frees on its own threads after a large
// push is answered. Call once at start, before other threads allocate.
void MapLargeBlocksApart();
inline constexpr int kMappedFrom = 256 * 1024;

}  // namespace agent::http
