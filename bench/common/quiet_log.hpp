#pragma once
// For the benchmarks whose code logs: its records would swamp their output.

#include <memory>

#include "base/log.hpp"

namespace bench {

// Drops every record from now on. Every level stays enabled, so the records
// are still formatted as under a sink that keeps them all.
inline void quiet_logs() {
  class Dropped final : public base::LogSink {
   public:
    void write(const base::LogEntry&) override {}
  };
  base::set_log_sink(std::make_shared<Dropped>());
}

}  // namespace bench
