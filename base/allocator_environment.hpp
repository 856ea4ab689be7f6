#pragma once
// The allocator's settings that only the environment can carry: tcmalloc reads
// them once, before main, from the environment the process was started with,
// and offers no call to change them later.

#include <cstdlib>

namespace base {

// Freed blocks move between a thread's cache and tcmalloc's shared lists in
// batches of this many instead of 32. Threads that allocate side by side (the
// parallel collection load) then meet on the shared lists' locks a thirtieth
// as often.
inline constexpr const char* kAllocatorBatchVariable = "TCMALLOC_TRANSFER_NUM_OBJ";
inline constexpr const char* kAllocatorBatch = "1024";

// For a process about to start the program: sets what the user has not set.
inline void tune_allocator_environment() { ::setenv(kAllocatorBatchVariable, kAllocatorBatch, 0); }

}  // namespace base
