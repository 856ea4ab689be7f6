// Reads arbitrary bytes as a repository document, once in order and once with
// its packages shared out in small parts. The two must agree on everything:
// the view, the document text, the error and its path.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include "base/log.hpp"
#include "core/repository/remote_repository.hpp"

namespace {

namespace repository = brumo_vpm::repository;

class DiscardingSink final : public base::LogSink {
 public:
  void write(const base::LogEntry&) override {}
};

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    base::set_log_sink(std::make_shared<DiscardingSink>());
    return true;
  }();
  (void)quiet;
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto in_order = repository::RemoteRepository::parse(text, std::numeric_limits<std::size_t>::max());
  for (std::size_t part_bytes : std::array<std::size_t, 2>{16, 96}) {
    auto in_parts = repository::RemoteRepository::parse(text, part_bytes);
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
