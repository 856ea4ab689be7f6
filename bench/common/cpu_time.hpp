#pragma once
// CPU time as the benchmarks compare it with a tool's: a tool runs as a child
// process, so its time is read once it has been waited for.

#include <sys/resource.h>

namespace bench {

// User and system time of `who` (RUSAGE_SELF or RUSAGE_CHILDREN), in seconds.
inline double cpu_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  const auto sum = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return sum(usage.ru_utime) + sum(usage.ru_stime);
}

// CPU time of this process and of its finished children, in milliseconds.
inline double cpu_ms() { return (cpu_seconds(RUSAGE_SELF) + cpu_seconds(RUSAGE_CHILDREN)) * 1e3; }

}  // namespace bench
