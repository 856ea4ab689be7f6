/*
 * Checks an archive in two ways. One opens it through the archive reader, holds each entry's
 * decompressed content in memory and compares checksums; the other hands the path to two
 * command-line tools and looks only at their exit status. A bad archive comes back as an error
 * from the first and as text from the second.
 */
#include "core/zip/testing/archive_check.hpp"

#include <span>

#include "core/io/environment_io.hpp"
#include "core/zip/deflater.hpp"
#include "core/zip/testing/zip_builder.hpp"

namespace brumo_vpm::zip::testing {

base::IoResult<std::vector<ReadEntry>> read_archive(const std::filesystem::path& archive, const ZipLimits& limits) {
  io::DefaultEnvironmentIo io(archive.parent_path());
  auto file = io.open(archive);
  if (!file) return std::unexpected(file.error());
  auto source = FileZipSource::open(std::move(*file));
  if (!source) return std::unexpected(source.error());
  auto zip = ZipArchive::open(std::move(*source), limits);
  if (!zip) return std::unexpected(zip.error());
  std::vector<ReadEntry> out;
  for (const auto& entry : zip->entries()) {
    auto content = zip->read_entry_to_string(entry);
    if (!content) return std::unexpected(content.error());
    const auto crc = crc32(std::span(reinterpret_cast<const std::uint8_t*>(content->data()), content->size()));
    // The first mismatch ends the whole read, and the entries gathered so far are dropped.
    if (crc != entry.crc32) {
      return base::io_error(base::IoErrorKind::InvalidData, "CRC-32 mismatch in " + entry.raw_name);
    }
    out.push_back({entry, std::move(*content)});
  }
  return out;
}

std::string tool_complaints(const std::filesystem::path& archive, const std::vector<std::string>& members) {
  std::string out;
  const auto folder = archive.parent_path();
  std::vector<std::string> unzip = {"unzip", "-tq", archive.string()};
  std::vector<std::string> sevenzip = {"7zz", "t", archive.string()};
  for (const auto& m : members) {
    unzip.push_back(m);
    sevenzip.push_back(m);
  }
  // Any non-zero result counts as a refusal, including the -1 for a tool that could not be
  // started.
  if (run_tool(unzip, folder) != 0) out += "unzip -t refused it; ";
  if (run_tool(sevenzip, folder) != 0) out += "7zz t refused it; ";
  return out;
}

}  // namespace brumo_vpm::zip::testing
