#pragma once
// For tests and benchmarks: archives built byte by byte, including the damaged
// and hostile ones no real writer makes, and a way to run the reference tools
// (Info-ZIP zip and unzip, 7-Zip) on real files.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/zip/zip_reader.hpp"

namespace brumo_vpm::zip::testing {

struct TestEntry {
  std::string name{};  // raw bytes, in both headers
  std::string data{};  // the content before compression
  // 0 stores `data`, 8 deflates it with zlib; `compressed` replaces the result
  // for any method.
  std::uint16_t method = 0;
  std::optional<std::string> compressed{};
  std::uint16_t flags = 0;
  std::string extra{};  // in both headers
  std::uint16_t version_made_by = 20;
  std::uint32_t external_attributes = 0;
  std::optional<std::uint64_t> declared_size{};  // the uncompressed size in the headers; default data.size()
  // Sizes and offset only in a zip64 extra field (the 32-bit fields say 0xFFFFFFFF).
  bool zip64 = false;
};

struct ArchiveOptions {
  std::string prefix{};  // bytes in front of the archive; offsets do not count them
  std::string comment{};
  bool zip64_end = false;  // zip64 end record and locator before the usual end record
  std::uint16_t disk_number = 0;
  // Overrides the number of entries in the end records.
  std::optional<std::uint64_t> entry_count{};
};

std::string build_zip(const std::vector<TestEntry>& entries, const ArchiveOptions& options = {});

// An Info-ZIP Unicode Path field (0x7075, version 1) naming `utf8`, with the
// CRC-32 of `raw_name` unless `crc` is given.
std::string unicode_path_extra(std::string_view raw_name, std::string_view utf8,
                               std::optional<std::uint32_t> crc = std::nullopt);

// A source that owns its bytes.
std::unique_ptr<ZipSource> owned_source(std::string bytes);

// Bytes from a seeded generator: the same seed gives the same bytes.
std::string random_bytes(std::size_t size, unsigned seed);
// `size` bytes of numbered text lines: content that compresses well.
std::string text_of(std::size_t size);
// A text's bytes as the compressors take them.
inline std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Raw Deflate (no zlib header) of `data`.
std::string deflate_raw(std::string_view data, int level = 6, int strategy = 0);

// The Unix external attributes of a symbolic link, and "made by Unix".
inline constexpr std::uint32_t kUnixSymlinkAttributes = 0120777u << 16;
inline constexpr std::uint16_t kMadeByUnix = (3 << 8) | 30;

// Runs `argv` (the program looked up on PATH) in `folder`, its output thrown
// away; the exit status, or -1 when it could not be run.
int run_tool(const std::vector<std::string>& argv, const std::filesystem::path& folder);

}  // namespace brumo_vpm::zip::testing
