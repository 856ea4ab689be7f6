// Feeds bytes to the GUI configuration reader. A file that reads must write,
// read back equal and write the same text again.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/state/config.hpp"
#include "fuzz/fuzz_support.hpp"

using fuzz_support::fail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = quelb::state::GuiConfig::deserialize(text);
  if (!config) return 0;
  std::string written = config->serialize();
  auto again = quelb::state::GuiConfig::deserialize(written);
  if (!again) fail("written configuration does not read back", text, again.error().to_string() + "\n" + written);
  if (!(*again == *config)) fail("configuration changed on a round trip", text, written);
  if (again->serialize() != written) fail("second write differs", text, written);
  return 0;
}
