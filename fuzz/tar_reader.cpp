// The tar reader, behind the gzip decoder when the input starts like gzip, on
// arbitrary bytes: it never crashes, never hands out more content than a
// member declares, and a member read to its end without an error has exactly
// its declared size. The .unitypackage path check never accepts a path that
// leaves the project.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "app/templates/unitypackage.hpp"
#include "base/paths.hpp"
#include "core/tar/gzip.hpp"
#include "core/tar/tar_reader.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

void read_archive(brumo_vpm::zip::ByteSource& source) {
  brumo_vpm::tar::TarReader reader(source);
  std::vector<std::uint8_t> buffer(4096);
  // Content is capped so a declared size of terabytes costs nothing.
  for (int members = 0; members < 4096; ++members) {
    auto member = reader.next();
    if (!member || *member == nullptr) return;
    const std::uint64_t size = (*member)->size;
    std::uint64_t total = 0;
    while (total < (1u << 22)) {
      auto got = reader.read(buffer.data(), buffer.size());
      if (!got) return;
      if (*got == 0) break;
      total += *got;
      if (total > size) std::abort();
    }
    if (total < (1u << 22) && total != size && reader.remaining() == 0) std::abort();
    const std::string& path = (*member)->path;
    auto checked = quelb::templates::check_pathname(path, "0123456789abcdef0123456789abcdef");
    if (checked && *checked) {
      const std::string& accepted = **checked;
      if (!base::paths::windows::stays_below(accepted) || !base::paths::posix::stays_below(accepted)) std::abort();
      for (const auto& part : base::paths::windows::components(accepted)) {
        if (part.kind != base::paths::ComponentKind::Normal) std::abort();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::quiet_logs();
  brumo_vpm::zip::MemorySource raw(std::span(data, size));
  if (size >= 2 && data[0] == 0x1f && data[1] == 0x8b) {
    brumo_vpm::tar::GzipDecoder decoder(raw);
    read_archive(decoder);
  } else {
    read_archive(raw);
  }
  return 0;
}
