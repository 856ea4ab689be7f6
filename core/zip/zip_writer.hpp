#pragma once
// Writing zip archives entry by entry into an open file: whole entries that we
// compress, entries whose content is already compressed (with its CRC-32 and
// size), and entries streamed piece by piece for content too big to hold.
// Zip64 records are written exactly where a size, an offset or the entry
// count outgrows the classic fields. Names are UTF-8 and flagged so when they
// are not plain ASCII; Deflate entries carry their deflate option in the
// general-purpose bits; times are DOS local times.
//
// Nothing marks an archive complete but its central directory, which finish()
// alone writes. A writer that failed once refuses every later call, so an
// error can never be followed by a directory over missing entries.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/io_error.hpp"
#include "core/io/environment_io.hpp"
#include "core/zip/deflater.hpp"

namespace brumo_vpm::zip {

enum class WriteMethod { Stored, Deflate };

// A time as the zip format keeps it: local time in 2-second steps from
// 1980-01-01 to 2107-12-31.
struct DosDateTime {
  std::uint16_t time = 0;
  std::uint16_t date = (1 << 5) | 1;  // 1980-01-01
  friend bool operator==(const DosDateTime&, const DosDateTime&) = default;
};

// A calendar date and time, clamped into the DOS range: earlier times give
// 1980-01-01 00:00:00, later ones 2107-12-31 23:59:58.
DosDateTime dos_date_time(int year, int month, int day, int hour, int minute, int second);
// Seconds since 1970 (negative before) in the local time zone.
DosDateTime dos_date_time_local(std::int64_t unix_seconds);

struct EntryHeader {
  // "/"-separated; a folder's name ends with "/" and its content is empty.
  std::string name;
  WriteMethod method = WriteMethod::Stored;
  // Deflate entries only.
  DeflateOption option = DeflateOption::Normal;
  DosDateTime modified{};
};

class ZipWriter {
 public:
  // Writes from the file's current position, which counts as offset 0, so
  // the file should be new and empty.
  explicit ZipWriter(io::File& file);

  // Computes the CRC-32 and compresses the content as the header asks.
  base::IoResult<void> add(const EntryHeader& header, std::span<const std::uint8_t> content);
  // `data` is already in the header's method (stored bytes or raw Deflate);
  // `crc32` and `size` describe the uncompressed content.
  base::IoResult<void> add_prepared(const EntryHeader& header, std::span<const std::uint8_t> data, std::uint32_t crc32,
                                    std::uint64_t size);

  // A streamed entry: begin, any number of writes of data in the header's
  // method, end with the CRC-32 and size of the uncompressed content. Its
  // local header is completed by seeking back. `zip64` reserves room for
  // sizes of 4 GiB and more there, so ask for it when the content may reach
  // that; an entry that outgrows a header without the room fails at end.
  base::IoResult<void> begin_streamed(const EntryHeader& header, bool zip64);
  base::IoResult<void> write_streamed(std::span<const std::uint8_t> data);
  base::IoResult<void> end_streamed(std::uint32_t crc32, std::uint64_t size);

  // The central directory and the end records; then everything is flushed to
  // the file (not synced: the caller decides).
  base::IoResult<void> finish();

  std::size_t entry_count() const { return entries_.size(); }
  // Bytes handed to the file so far, buffered ones included.
  std::uint64_t size() const { return offset_; }

 private:
  struct Entry {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    DosDateTime modified{};
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    bool local_zip64 = false;
    bool is_folder = false;
  };

  base::IoResult<void> usable() const;
  base::IoResult<Entry> start_entry(const EntryHeader& header) const;
  base::IoResult<void> write_local_header(const Entry& entry);
  base::IoResult<void> put(std::span<const std::uint8_t> bytes);
  base::IoResult<void> flush();
  base::IoResult<void> patch_local_header(const Entry& entry);
  // Remembers the first error; every later call returns it again.
  std::unexpected<base::IoError> fail(base::IoError error);

  io::File& file_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t offset_ = 0;
  std::vector<Entry> entries_;
  std::optional<Entry> streaming_;
  std::optional<base::IoError> failed_;
  bool finished_ = false;
};

}  // namespace brumo_vpm::zip
