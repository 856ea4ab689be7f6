#pragma once
// Heap accounting for the benchmarks' peak-memory figures. Linking the
// bench_heap_counter library replaces the global operator new and delete with
// counting versions.

#include <cstddef>

namespace bench {

std::size_t heap_current();      // bytes live now
std::size_t heap_peak();         // high-water mark since the last reset
std::size_t heap_allocations();  // allocations so far

// Starts a new high-water mark at the current level and returns that level.
std::size_t reset_heap_peak();

}  // namespace bench
