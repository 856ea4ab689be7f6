#pragma once
// What the fuzz targets share.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "base/log.hpp"

namespace fuzz_support {

// A broken property stops the run, and libFuzzer keeps the input.
inline void check(bool condition) {
  if (!condition) std::abort();
}

// A broken property with what to look at: the input that broke it and, where
// there is more to say, the detail (what was written, what an error said).
[[noreturn]] inline void fail(const char* what, std::string_view input, const std::string& detail) {
  std::fprintf(stderr, "%s\ninput:  \"%.*s\"\ndetail: %s\n", what, static_cast<int>(input.size()), input.data(),
               detail.c_str());
  std::abort();
}

[[noreturn]] inline void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "%s\ninput: \"%.*s\"\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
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
