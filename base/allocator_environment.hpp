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

// Set beside it when the setting is ours rather than the user's.
inline constexpr const char* kAllocatorTunedVariable = "QUELB_ALLOCATOR_TUNED";

// For a process about to start the program: sets what the user has not set.
inline void tune_allocator_environment() {
  if (std::getenv(kAllocatorBatchVariable) != nullptr) return;
  ::setenv(kAllocatorBatchVariable, kAllocatorBatch, 1);
  ::setenv(kAllocatorTunedVariable, "1", 1);
}

// For the program, before it starts a thread: the allocator has read the
// setting, and the programs it starts in turn (the Hub, the editor, a browser)
// should not inherit one the user never made.
inline void forget_allocator_tuning() {
  if (std::getenv(kAllocatorTunedVariable) == nullptr) return;
  ::unsetenv(kAllocatorBatchVariable);
  ::unsetenv(kAllocatorTunedVariable);
}

}  // namespace base
