// Feeds bytes to the single-instance hand-over decoder: a payload that
// decodes encodes back to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/platform/single_instance.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view payload(reinterpret_cast<const char*>(data), size);
  auto hand_over = quelb::platform::decode_hand_over(payload);
  if (hand_over && quelb::platform::encode_hand_over(*hand_over) != payload) std::abort();
  return 0;
}
