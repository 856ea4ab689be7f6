// Reads arbitrary bytes as a repository document, once in order and once with
// its packages shared out in small parts. The two must agree on everything:
// the view, the document text, the warnings in their order, the error and its
// path.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "base/log.hpp"
#include "core/repository/remote_repository.hpp"
#include "fuzz/fuzz_support.hpp"

using fuzz_support::check;

namespace repository = brumo_vpm::repository;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto log = [] {
    auto sink = std::make_shared<base::CapturingLogSink>();
    base::set_log_sink(sink);
    return sink;
  }();
  const std::string text(reinterpret_cast<const char*>(data), size);
  log->clear();
  auto in_order = repository::RemoteRepository::parse(text, std::numeric_limits<std::size_t>::max());
  const auto in_order_warnings = log->messages(base::LogLevel::Warn);
  for (std::size_t part_bytes : std::array<std::size_t, 2>{16, 96}) {
    log->clear();
    auto in_parts = repository::RemoteRepository::parse(text, part_bytes);
    check(log->messages(base::LogLevel::Warn) == in_order_warnings);
    check(in_parts.has_value() == in_order.has_value());
    if (!in_order) {
      check(in_parts.error().describe() == in_order.error().describe());
      continue;
    }
    check(in_parts->parsed() == in_order->parsed());
    check(in_parts->text() == in_order->text());
  }
  return 0;
}
