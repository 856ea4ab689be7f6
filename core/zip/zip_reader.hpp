#pragma once
// Reading zip archives: the central directory (zip64 included) and each
// entry's data, stored, Deflate or Deflate64 (our inflater). Names are
// taken exactly: text only when the archive says they are UTF-8, carries a
// matching Unicode Path field, or is plain ASCII.
//
// Every entry is bound by the sizes its central-directory record declares:
// its compressed data is read from those bytes only, and it must decompress to
// exactly its declared size. The stored CRC-32 is not compared; the integrity
// of a package archive is its SHA-256. An archive whose header announces more
// entries or more bytes than the limits allow is refused before any entry is
// read; since each entry is held to its declared size, the limits hold while
// inflating too.
//
// Errors are I/O errors: Unsupported for features this reader does not have
// (split archives, encryption, other compression methods), the source's own
// kind when reading fails, and InvalidData for every defect of the archive.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/io_error.hpp"
#include "core/io/environment_io.hpp"
#include "core/zip/streams.hpp"

namespace brumo_vpm::zip {

// Random access to the archive's bytes. read_at may be called from several
// threads at once.
class ZipSource {
 public:
  virtual ~ZipSource() = default;
  virtual std::uint64_t size() const = 0;
  // Exactly `size` bytes from `offset`; callers stay within size().
  virtual base::IoResult<void> read_at(std::uint64_t offset, std::uint8_t* buffer, std::size_t size) const = 0;
};

// Over bytes that outlive the source.
class MemoryZipSource final : public ZipSource {
 public:
  explicit MemoryZipSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  base::IoResult<void> read_at(std::uint64_t offset, std::uint8_t* buffer, std::size_t size) const override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// Over an open file, read at offsets: threads read side by side.
class FileZipSource final : public ZipSource {
 public:
  // Measures the file by seeking to its end.
  static base::IoResult<std::unique_ptr<FileZipSource>> open(std::unique_ptr<io::File> file);
  std::uint64_t size() const override { return size_; }
  base::IoResult<void> read_at(std::uint64_t offset, std::uint8_t* buffer, std::size_t size) const override;

 private:
  FileZipSource(std::unique_ptr<io::File> file, std::uint64_t size) : file_(std::move(file)), size_(size) {}
  std::unique_ptr<io::File> file_;
  std::uint64_t size_;
};

enum class Compression { Stored, Deflate, Deflate64 };

struct ZipEntry {
  // The name's bytes as stored in the central directory.
  std::string raw_name;
  // The name as text, or nullopt when it is not text (see the file comment).
  std::optional<std::string> name;
  std::uint16_t version_made_by = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t external_attributes = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  // Where the local header starts, corrected for bytes before the archive.
  std::uint64_t local_header_offset = 0;

  // Unix mode bits when the archive was made on Unix and recorded them.
  std::optional<std::uint32_t> unix_mode() const;
  // A link by its Unix mode. Extraction ignores this and writes the entry's
  // data (the link's target) as a plain file.
  bool is_symlink() const;
};

// An archive beyond these is refused when it is opened.
inline constexpr std::uint64_t kMaxEntries = std::uint64_t{1} << 18;
// The sum of the (uncompressed) sizes all entries declare.
inline constexpr std::uint64_t kMaxTotalSize = std::uint64_t{8} << 30;
// Far beyond any real archive's directory (about 100 bytes an entry), and a
// bound on what a hostile one makes us hold in memory.
inline constexpr std::uint64_t kMaxCentralDirectory = std::uint64_t{256} << 20;

struct ZipLimits {
  std::uint64_t max_entries = kMaxEntries;
  std::uint64_t max_total_size = kMaxTotalSize;
};

// The size of the largest archive, laid out as zip writers do, whose entries
// stay within `limits`: no download of an archive that is to be read under
// them needs to be longer. The definition says why.
std::uint64_t largest_archive_size(const ZipLimits& limits = {});

class ZipArchive {
 public:
  static base::IoResult<ZipArchive> open(std::unique_ptr<ZipSource> source, const ZipLimits& limits = {});

  const std::vector<ZipEntry>& entries() const { return entries_; }
  std::uint64_t total_uncompressed_size() const { return total_uncompressed_; }
  const ZipSource& source() const { return *source_; }

  // Streams the entry's decompressed bytes into `out`, in pieces of at most
  // about 1 MiB. Safe to call from several threads at once.
  base::IoResult<void> read_entry(const ZipEntry& entry, ByteSink& out) const;
  // The whole entry in memory.
  base::IoResult<std::string> read_entry_to_string(const ZipEntry& entry) const;

 private:
  explicit ZipArchive(std::unique_ptr<ZipSource> source) : source_(std::move(source)) {}
  std::unique_ptr<ZipSource> source_;
  std::vector<ZipEntry> entries_;
  std::uint64_t total_uncompressed_ = 0;
};

// The compression of a zip method number, or nullopt for one this reader lacks.
std::optional<Compression> compression_of_method(std::uint16_t method);

}  // namespace brumo_vpm::zip
