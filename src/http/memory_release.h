// Giving the heap's free memory back to the system after a large request.
#pragma once

namespace agent::http {

// Returns the free pages of every allocator arena to the system (the body of a large push and
// its decoded tree are freed in the connection thread's arena, which the allocator otherwise
// keeps for the life of the process). Takes each arena's lock in turn: call it after a large
// request, not per request.
void ReleaseFreeMemory();

}  // namespace agent::http
