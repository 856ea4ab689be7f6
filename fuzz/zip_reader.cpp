// The zip reader on arbitrary bytes: opening never crashes, every entry either
// reads or fails cleanly, and no entry yields more bytes than it declares.
// Names that pass the extraction's safety check never climb out of their
// folder.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "base/paths.hpp"
#include "core/utils/extract_zip.hpp"
#include "core/zip/zip_reader.hpp"

namespace {

class CountingSink final : public brumo_vpm::zip::ByteSink {
 public:
  base::IoResult<void> write(std::span<const std::uint8_t> bytes) override {
    count += bytes.size();
    return {};
  }
  std::uint64_t count = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brumo_vpm::zip;
  // Small limits keep a declared size from costing the fuzzer real memory.
  auto archive = ZipArchive::open(std::make_unique<MemoryZipSource>(std::span(data, size)),
                                  {.max_entries = 4096, .max_total_size = 64 << 20});
  if (!archive) return 0;
  for (const auto& entry : archive->entries()) {
    if (entry.name && brumo_vpm::utils::is_safe_relative_path(*entry.name)) {
      for (const auto& part : base::paths::windows::components(*entry.name)) {
        if (part.kind != base::paths::ComponentKind::Normal && part.kind != base::paths::ComponentKind::CurDir) {
          std::abort();
        }
      }
    }
    CountingSink sink;
    auto r = archive->read_entry(entry, sink);
    if (sink.count > entry.uncompressed_size) std::abort();
    if (r && sink.count != entry.uncompressed_size) std::abort();
  }
  return 0;
}
