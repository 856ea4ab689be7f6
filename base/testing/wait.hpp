#pragma once
// Waiting for what a test needs to happen: another thread's or process's
// work, a file, a log line. A test waits for the event itself; the only time
// limit is a guard that ends a test which would otherwise hang.

#include <chrono>
#include <thread>

namespace base::testing {

// How long a test waits for an event before it gives up. A guard against a
// hang, never a verdict on speed: CI may run the suite on a machine so busy
// that a step taking milliseconds alone takes tens of seconds, so the guard
// is far beyond that, yet well inside ctest's limit for one test.
inline constexpr std::chrono::seconds kPatience{120};

// Calls `done` every `every` until it holds; false if it still does not
// after `guard`.
template <class Done>
bool eventually(Done&& done, std::chrono::milliseconds guard = kPatience,
                std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + guard;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(every);
  }
  return true;
}

}  // namespace base::testing
