// Feeds bytes to the executable probes: the PE and ELF header readers and the
// PE version-resource reader. None may read outside the bytes; the header
// readers look at no more than their probe size; a version found prints as a
// text that parses back to it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "core/unity_hub/editor_probe.hpp"

namespace {

using namespace brumo_vpm;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);

  auto pe = unity_hub::architecture_from_pe_header(bytes);
  if (size >= unity_hub::kPeHeaderProbeSize) {
    // Bytes past the probe size change nothing.
    std::vector<std::uint8_t> longer(bytes.begin(), bytes.begin() + unity_hub::kPeHeaderProbeSize);
    longer.resize(longer.size() + 64, 0xAB);
    auto again = unity_hub::architecture_from_pe_header(longer);
    if (pe.has_value() != again.has_value() || (pe && *pe != *again)) fail("PE probe reads past its bytes");
  }

  auto elf = unity_hub::architecture_from_elf_header(bytes);
  if (elf && *elf == unity_hub::EditorArchitecture::other) fail("ELF probe answers other");

  auto version = unity_hub::unity_version_from_pe(bytes);
  if (version && version::UnityVersion::parse(version->to_string()) != *version) {
    fail("a version from a resource does not print and parse back");
  }
  return 0;
}
