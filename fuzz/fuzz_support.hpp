#pragma once
// What the fuzz targets share.

#include <cstdlib>
#include <memory>

#include "base/log.hpp"

namespace fuzz_support {

// A broken property stops the run, and libFuzzer keeps the input.
inline void check(bool condition) {
  if (!condition) std::abort();
}

// For targets whose code logs: the messages would swamp the fuzzer's output.
inline void quiet_logs() {
  class Discarding final : public base::LogSink {
   public:
    void write(const base::LogEntry&) override {}
  };
  static const bool quiet = [] {
    base::set_log_sink(std::make_shared<Discarding>());
    return true;
  }();
  (void)quiet;
}

}  // namespace fuzz_support
