/*
 * Replaces the global new and delete so that live bytes, their peak and the number of allocations
 * can be read at run time. counted_alloc stores what counted_free needs in the three words just
 * before the pointer it hands out, and the two share atomic totals. Both ask uncounted() first and
 * must get the same answer for a block, or the free would look for a header that isn't there.
 */
#include "bench/common/heap_counter.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string_view>

namespace {

// Counts the bytes asked for, without headers or rounding.
std::atomic<std::size_t> g_current{0};
std::atomic<std::size_t> g_peak{0};
std::atomic<std::size_t> g_allocations{0};
std::atomic<bool> g_counting{true};

// Each block carries its size, its header length and whether it was counted in
// front of it.
constexpr std::size_t kHeader = 2 * alignof(std::max_align_t);
// With 16-byte maximum alignment and 8-byte sizes, the header is 32 bytes and the three words take
// 24.
static_assert(kHeader >= 3 * sizeof(std::size_t));

// Decided once, at the first allocation, for the whole process: a block's
// header is only known to be there when every block has one.
bool uncounted() {
  static const bool value = [] {
    // This runs inside operator new, so it must not allocate with new itself: that would re-enter
    // the initialisation of value. Hence string_view, not string.
    const char* mode = std::getenv(bench::kUncountedHeapVariable);
    return mode != nullptr && std::string_view(mode) == "off";
  }();
  return value;
}

void* plain_alloc(std::size_t size, std::size_t align) {
  // aligned_alloc gets a size rounded up to a multiple of the alignment: 100 bytes at 64 become
  // 128.
  void* raw = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (size + align - 1) / align * align)
                                                : std::malloc(size);
  if (!raw) throw std::bad_alloc();
  return raw;
}

void* counted_alloc(std::size_t size, std::size_t align) {
  if (uncounted()) return plain_alloc(size, align);
  // Alignments are powers of two, so the larger of the two is a multiple of align and the pointer
  // past the header stays aligned: 64 gives a header of 64, 16 one of 32.
  const std::size_t header = std::max(kHeader, align);
  void* raw = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (header + size + align - 1) / align * align)
                                                : std::malloc(header + size);
  if (!raw) throw std::bad_alloc();
  auto* user = static_cast<unsigned char*>(raw) + header;
  reinterpret_cast<std::size_t*>(user)[-1] = size;
  reinterpret_cast<std::size_t*>(user)[-2] = header;
  // Read once, so the stored flag and the totals agree even if another thread switches counting
  // meanwhile.
  const bool counting = g_counting.load(std::memory_order_relaxed);
  reinterpret_cast<std::size_t*>(user)[-3] = counting;
  if (!counting) return user;
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  const std::size_t now = g_current.fetch_add(size, std::memory_order_relaxed) + size;
  std::size_t peak = g_peak.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop ends once this thread has stored now or another
  // has stored at least as much.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return user;
}

void counted_free(void* user) {
  if (!user) return;
  if (uncounted()) {
    std::free(user);
    return;
  }
  const auto size = reinterpret_cast<std::size_t*>(user)[-1];
  const auto header = reinterpret_cast<std::size_t*>(user)[-2];
  // The block's own flag decides, not the current setting: a block counted at allocation is
  // subtracted even while counting is off, and an uncounted one never is.
  if (reinterpret_cast<std::size_t*>(user)[-3] != 0) g_current.fetch_sub(size, std::memory_order_relaxed);
  std::free(static_cast<unsigned char*>(user) - header);
}

}  // namespace

namespace bench {

bool heap_counting_available() { return !uncounted(); }
std::size_t heap_current() { return g_current.load(); }
std::size_t heap_peak() { return g_peak.load(); }
std::size_t heap_allocations() { return g_allocations.load(); }
void set_heap_counting(HeapCounting counting) {
  g_counting.store(counting == HeapCounting::On, std::memory_order_relaxed);
}
std::size_t reset_heap_peak() {
  const std::size_t now = g_current.load();
  g_peak.store(now);
  return now;
}

}  // namespace bench

void* operator new(std::size_t size) { return counted_alloc(size, alignof(std::max_align_t)); }
void* operator new[](std::size_t size) { return counted_alloc(size, alignof(std::max_align_t)); }
void* operator new(std::size_t size, std::align_val_t align) {
  return counted_alloc(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return counted_alloc(size, static_cast<std::size_t>(align));
}
// Sizes and alignments passed to delete are ignored, because the header already tells where the
// block starts.
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }
