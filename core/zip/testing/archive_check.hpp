#pragma once
// For tests: an archive checked by independent readers. Info-ZIP's `unzip -t`
// and 7-Zip's `7zz t` test every entry's data and CRC-32; our reader gives the
// entries back with each CRC-32 compared (the reader itself skips that).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/io_error.hpp"
#include "core/zip/zip_reader.hpp"

namespace brumo_vpm::zip::testing {

struct ReadEntry {
  ZipEntry entry;
  std::string content;
};

// Every entry in directory order with its content; an entry whose CRC-32
// does not match its content is an InvalidData error.
base::IoResult<std::vector<ReadEntry>> read_archive(const std::filesystem::path& archive, const ZipLimits& limits = {});

// Empty when both tools accept the archive, else which refused it. With
// `members`, the tools test only those entries (after reading the whole
// directory).
std::string tool_complaints(const std::filesystem::path& archive, const std::vector<std::string>& members = {});

}  // namespace brumo_vpm::zip::testing
