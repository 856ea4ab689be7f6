// Reads arbitrary bytes as a repository document, once in order and once with
// its packages shared out in small parts. The two must agree on everything:
// the view, the document text, the error and its path.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "core/repository/remote_repository.hpp"
#include "fuzz/fuzz_support.hpp"

using fuzz_support::check;

namespace repository = brumo_vpm::repository;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::quiet_logs();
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
