#pragma once
// Writing a project's file tree into a new zip archive, entries in walk order
// (a folder before its contents), while files are read and compressed on all
// processors under a soft memory limit of 80 % of the memory available at the
// start. A file larger than the whole-file limit is compressed as a stream in
// bounded pieces, so memory stays within the limit plus a constant whatever
// the files' sizes.
//
// The archive is written under a temporary name beside its final one and
// appears under the final name only when it is complete: every entry written,
// the central directory after them, synced, then renamed without replacing
// anything. A failure or a stop ends every task of the compression and removes
// the temporary file, so nothing is left behind; what a killed run leaves the
// next start removes (backup.hpp).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "app/project_files/file_copy_progress.hpp"
#include "app/project_files/project_file_tree.hpp"
#include "base/io_error.hpp"
#include "core/io/environment_io.hpp"
#include "core/zip/deflater.hpp"

namespace quelb::compressor {

inline constexpr std::string_view kLogTarget = "QUELB::compressor";

enum class CompressionMethod { Stored, Deflate };
using DeflateOption = brumo_vpm::zip::DeflateOption;

class CompressorError {
 public:
  enum class Kind {
    Io,       // the file system: the archive's creation, a file's size or content
    Zip,      // writing the archive; the error's inner one is the cause
    Join,     // a task of the compression ended abnormally
    Acquire,  // a permit was refused
  };
  CompressorError(Kind kind, base::IoError error) : kind_(kind), error_(std::move(error)) {}
  Kind kind() const { return kind_; }
  const base::IoError& error() const { return error_; }

 private:
  Kind kind_;
  base::IoError error_;
};

struct Limits {
  // Bytes of physical memory available; what the system reports when unset.
  std::optional<std::uint64_t> available_memory = std::nullopt;
  // Files read at once; the processor count when unset.
  std::optional<std::size_t> processors = std::nullopt;
  // Files larger than this are compressed as a stream instead of whole.
  std::uint64_t whole_file_limit = std::uint64_t{64} << 20;
};

struct ZipOptions {
  CompressionMethod method = CompressionMethod::Deflate;
  DeflateOption option = DeflateOption::Fast;
  utils::ProgressCallback progress = {};
  std::stop_token stop = {};
  Limits limits = {};
  // Creates, syncs and removes the archive's files; the real file system
  // when null. Paths given to it are absolute.
  std::shared_ptr<const brumo_vpm::io::EnvironmentIo> io = nullptr;
};

// Writes every node of `tree` below its root into a new archive at
// `archive_path`, which must not exist (Io, AlreadyExists). The archive is
// written under a temporary name, announced by a record in the data folder
// `data` (core/utils/leftover_files.hpp), and takes its name once whole; a
// failure or a stop removes it. Progress: {total, 0, "Collecting files"},
// then one report per entry, then {total, total, "finalizing..."}; total is
// tree.count_all(). A stop ends the compression with an Interrupted Io error.
std::expected<void, CompressorError> create_zip(const brumo_vpm::io::EnvironmentIo& data,
                                                const std::filesystem::path& archive_path,
                                                const utils::ProjectFileTree& tree, const ZipOptions& options);

// The memory budget, in permits of 10 bytes: 80 % of `available_bytes`, at
// most 4294967295 and at least 1.
std::uint64_t memory_budget_permits(std::uint64_t available_bytes);
// Permits that hold `bytes` bytes: bytes / 10 + 1, at most `budget`.
std::uint64_t reservation_permits(std::uint64_t bytes, std::uint64_t budget);
// MemAvailable of /proc/meminfo in bytes, when it can be read.
std::optional<std::uint64_t> available_memory();

}  // namespace quelb::compressor
