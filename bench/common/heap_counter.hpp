#pragma once
// Heap accounting for the benchmarks' peak-memory figures. Linking the
// bench_heap_counter library replaces the global operator new and delete with
// counting versions.
//
// Counting puts a header in front of every block, which moves each block to a
// larger size class of the allocator and so changes what is timed, most of all
// in parallel work. A process started with QUELB_BENCH_HEAP=off allocates
// exactly as the program does and counts nothing.

#include <cstddef>

namespace bench {

// False in a process started with QUELB_BENCH_HEAP=off; the figures below
// are then all zero.
bool heap_counting_available();
inline constexpr const char* kUncountedHeapVariable = "QUELB_BENCH_HEAP";

std::size_t heap_current();      // bytes live now
std::size_t heap_peak();         // high-water mark since the last reset
std::size_t heap_allocations();  // allocations so far

// Starts a new high-water mark at the current level and returns that level.
std::size_t reset_heap_peak();

// The counters are shared by every thread, so counting costs a multi-threaded
// run far more than a single-threaded one. Timings of parallel work switch it
// off; blocks allocated meanwhile are left out of the figures for good.
enum class HeapCounting { On, Off };
void set_heap_counting(HeapCounting counting);

class ScopedHeapCounting {
 public:
  explicit ScopedHeapCounting(HeapCounting counting) { set_heap_counting(counting); }
  ~ScopedHeapCounting() { set_heap_counting(HeapCounting::On); }
  ScopedHeapCounting(const ScopedHeapCounting&) = delete;
  ScopedHeapCounting& operator=(const ScopedHeapCounting&) = delete;
};

}  // namespace bench
