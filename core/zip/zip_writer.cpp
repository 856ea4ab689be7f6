/*
 * Builds each record as bytes and sends it through put(), which gathers small pieces in one buffer
 * and advances offset_, the position that headers and the directory refer to. Whole entries go
 * from start_entry() through write_local_header() to put(); streamed ones write a provisional
 * header first, and patch_local_header() fills it in once the totals are known. Entries are kept
 * in entries_ only after their bytes were accepted, and finish() turns that list into the central
 * directory. Errors that may leave the output incomplete go through fail(), which blocks further
 * writing, while a refused argument or call order leaves the writer usable.
 */
#include "core/zip/zip_writer.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "base/little_endian.hpp"
#include "base/unicode.hpp"
#include "core/zip/zip_format.hpp"

namespace brumo_vpm::zip {

using base::IoError;
using base::IoErrorKind;
using base::IoResult;
namespace le = base::le;

namespace {

// Upper bound for the bytes waiting in buffer_: put() flushes before a piece would pass it, and
// larger pieces bypass the buffer. add() also uses it as the most capacity its compression buffer
// may keep.
constexpr std::size_t kBufferSize = std::size_t{1} << 20;
// Content from this size on goes to the file straight from the caller's
// bytes: copying it into the buffer first would cost the writer's thread,
// the one every entry passes through, more than the extra call to the file.
constexpr std::size_t kDirectWrite = std::size_t{64} << 10;
// In a 32-bit field this value means that the real number is in the zip64 extra field. A size of
// exactly 0xFFFFFFFF therefore already needs zip64, which is why the tests use >= and not >.
constexpr std::uint64_t kMax32 = 0xFFFFFFFF;
// Longest name its 16-bit length field can hold, and also the entry count that marks a zip64
// archive: 65534 entries fit the classic end record, 65535 do not.
constexpr std::uint64_t kMax16 = 0xFFFF;

// "Version needed to extract": 1.0 plain stored files, 2.0 folders and
// Deflate, 4.5 anything with zip64 fields.
constexpr std::uint16_t kVersionStored = 10;
constexpr std::uint16_t kVersionDeflate = 20;
constexpr std::uint16_t kVersionZip64 = 45;
// Made by: MS-DOS attributes (host 0), specification 4.5.
constexpr std::uint16_t kVersionMadeBy = 45;
constexpr std::uint32_t kDosDirectoryAttribute = 0x10;

// Bits 1 and 2 tell which Deflate option was used. The normal option leaves both clear, and stored
// entries never set them.
constexpr std::uint16_t kFlagMaximum = 1u << 1;
constexpr std::uint16_t kFlagFast = 1u << 2;

// Appends little-endian fields to a byte vector.
class Record {
 public:
  explicit Record(std::size_t reserve) { bytes_.reserve(reserve); }
  // Keeps only the low 16 bits of v, so callers must clamp or check the value first. The wide
  // parameter lets sizes and counts be passed without a cast.
  Record& u16(std::uint64_t v) {
    const std::size_t at = grow(2);
    le::store_u16(&bytes_[at], static_cast<std::uint16_t>(v));
    return *this;
  }
  Record& u32(std::uint64_t v) {
    const std::size_t at = grow(4);
    le::store_u32(&bytes_[at], static_cast<std::uint32_t>(v));
    return *this;
  }
  Record& u64(std::uint64_t v) {
    const std::size_t at = grow(8);
    le::store_u64(&bytes_[at], v);
    return *this;
  }
  Record& text(std::string_view s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  // Returns the index where the new bytes start rather than a pointer to what was there before,
  // because resize() may move the storage.
  std::size_t grow(std::size_t n) {
    bytes_.resize(bytes_.size() + n);
    return bytes_.size() - n;
  }
  std::vector<std::uint8_t> bytes_;
};

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A folder counts as not stored_file even though its method is Stored, so it gets 2.0 instead of
// 1.0. Zip64 outranks both.
std::uint16_t version_needed(bool zip64, bool stored_file) {
  if (zip64) return kVersionZip64;
  return stored_file ? kVersionStored : kVersionDeflate;
}

}  // namespace

DosDateTime dos_date_time(int year, int month, int day, int hour, int minute, int second) {
  if (year < 1980) return DosDateTime{};
  if (year > 2107) {
    return DosDateTime{.time = static_cast<std::uint16_t>((23 << 11) | (59 << 5) | (58 / 2)),
                       .date = static_cast<std::uint16_t>(((2107 - 1980) << 9) | (12 << 5) | 31)};
  }
  // Time packs hour, minute and half-seconds as 5, 6 and 5 bits; date packs years since 1980,
  // month and day as 7, 4 and 5. For example 2024-03-15 13:45:31 gives date (44 << 9) | (3 << 5) |
  // 15 = 22639 and time (13 << 11) | (45 << 5) | 15 = 28079, which reads back as 13:45:30. A leap
  // second of 60 is taken as 59, so it is kept as 58.
  return DosDateTime{.time = static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (std::min(second, 59) / 2)),
                     .date = static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day)};
}

DosDateTime dos_date_time_local(std::int64_t unix_seconds) {
  const auto t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) {
    // Beyond what the calendar functions take: far before or far after the DOS range.
    return unix_seconds < 0 ? dos_date_time(1979, 12, 31, 0, 0, 0) : dos_date_time(2108, 1, 1, 0, 0, 0);
  }
  // std::tm counts years from 1900 and months from 0, while dos_date_time() takes the calendar
  // numbers.
  return dos_date_time(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                       local.tm_sec);
}

// The buffer grows as entries fill it, so a small archive never takes the whole
// megabyte.
ZipWriter::ZipWriter(io::File& file) : file_(file) {}

// Keeps the first error for usable() to repeat, but returns the one just met, so the call that
// failed reports its own cause.
std::unexpected<IoError> ZipWriter::fail(IoError error) {
  if (!failed_) failed_ = error;
  return std::unexpected(std::move(error));
}

// A stored failure is reported ahead of the finished state. Both conditions last for the rest of
// the writer's life.
IoResult<void> ZipWriter::usable() const {
  if (failed_) return std::unexpected(*failed_);
  if (finished_) return base::io_error(IoErrorKind::InvalidInput, "the zip archive is already finished");
  return {};
}

// Checks the request and fills in what is known before any content: name, flags, method, time and
// the offset where the local header will begin. It changes nothing in the writer, so a rejected
// header costs only that one entry. The caller must write the local header next, with no other
// put() between, or entry.offset would be wrong.
IoResult<ZipWriter::Entry> ZipWriter::start_entry(const EntryHeader& header) const {
  if (auto r = usable(); !r) return std::unexpected(r.error());
  if (streaming_) {
    return base::io_error(IoErrorKind::InvalidInput,
                          fmt::format("zip entry \"{}\" is still being written", streaming_->name));
  }
  if (header.name.empty() || header.name.size() > kMax16) {
    return base::io_error(IoErrorKind::InvalidInput, "a zip entry name must have 1 to 65535 bytes");
  }
  if (!base::unicode::is_valid_utf8(header.name)) {
    return base::io_error(IoErrorKind::InvalidInput, "a zip entry name must be UTF-8");
  }
  Entry entry;
  entry.name = header.name;
  entry.is_folder = header.name.back() == '/';
  entry.modified = header.modified;
  entry.offset = offset_;
  if (!is_ascii(header.name)) entry.flags |= format::kFlagUtf8;
  if (header.method == WriteMethod::Deflate) {
    entry.method = format::kMethodDeflate;
    if (header.option == DeflateOption::Maximum) entry.flags |= kFlagMaximum;
    if (header.option == DeflateOption::Fast) entry.flags |= kFlagFast;
  } else {
    entry.method = format::kMethodStored;
  }
  return entry;
}

// For a streamed entry the CRC-32 and sizes are still zero here and are overwritten later, so the
// header's length must not depend on them. Only local_zip64 and the name decide it.
IoResult<void> ZipWriter::write_local_header(const Entry& entry) {
  Record r(format::kLocalHeaderSize + entry.name.size() + 20);
  r.u32(format::kLocalHeaderSignature)
      .u16(version_needed(entry.local_zip64, entry.method == format::kMethodStored && !entry.is_folder))
      .u16(entry.flags)
      .u16(entry.method)
      .u16(entry.modified.time)
      .u16(entry.modified.date)
      .u32(entry.crc32);
  if (entry.local_zip64) {
    r.u32(kMax32).u32(kMax32);
  } else {
    r.u32(entry.compressed_size).u32(entry.size);
  }
  r.u16(entry.name.size()).u16(entry.local_zip64 ? 20 : 0).text(entry.name);
  // The extra field has the uncompressed size first, the reverse of the order in the fixed fields
  // above. Its 16 bytes of sizes plus 4 for id and length make the 20 announced before the name.
  if (entry.local_zip64) r.u16(format::kExtraZip64).u16(16).u64(entry.size).u64(entry.compressed_size);
  return put(r.bytes());
}

// A piece is never split between buffer and file, which patch_local_header() relies on. With
// 1,000,000 bytes waiting, a piece of 50,000 would pass 1,048,576, so the buffer is flushed first
// and the piece then starts a new one.
IoResult<void> ZipWriter::put(std::span<const std::uint8_t> bytes) {
  const bool direct = bytes.size() >= kDirectWrite;
  // A direct write also needs the flush, since older buffered bytes must reach the file before it.
  if (direct || buffer_.size() + bytes.size() > kBufferSize) {
    if (auto r = flush(); !r) return r;
  }
  if (direct) {
    if (auto r = file_.write_all({reinterpret_cast<const char*>(bytes.data()), bytes.size()}); !r) {
      return fail(r.error());
    }
  } else {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  }
  // Advances only once the bytes are accepted, so offset_ minus buffer_.size() is the file
  // position where the buffered part begins.
  offset_ += bytes.size();
  return {};
}

IoResult<void> ZipWriter::flush() {
  if (buffer_.empty()) return {};
  auto r = file_.write_all({reinterpret_cast<const char*>(buffer_.data()), buffer_.size()});
  buffer_.clear();
  if (!r) return fail(r.error());
  return {};
}

// The CRC-32 is taken over the uncompressed content, whichever method is used. A compression error
// stops the writer for good, although nothing of this entry has been written.
IoResult<void> ZipWriter::add(const EntryHeader& header, std::span<const std::uint8_t> content) {
  const std::uint32_t crc = zip::crc32(content);
  if (header.method == WriteMethod::Stored) return add_prepared(header, content, crc, content.size());
  // Reused by later entries on the same thread, to spare an allocation for each one.
  thread_local std::vector<std::uint8_t> compressed;
  if (auto r = deflate_whole(content, header.option, compressed); !r) return fail(r.error());
  auto r = add_prepared(header, compressed, crc, content.size());
  // A big entry's buffer is not kept for the next one.
  if (compressed.capacity() > kBufferSize) std::vector<std::uint8_t>().swap(compressed);
  return r;
}

// Takes crc32 and size as given, without checking them against data. The entry joins entries_
// last, so one whose header or data failed to write is not listed.
IoResult<void> ZipWriter::add_prepared(const EntryHeader& header, std::span<const std::uint8_t> data,
                                       std::uint32_t crc32, std::uint64_t size) {
  auto entry = start_entry(header);
  if (!entry) return std::unexpected(entry.error());
  if (entry->is_folder && size != 0) {
    return base::io_error(IoErrorKind::InvalidInput, fmt::format("zip folder entry \"{}\" has content", header.name));
  }
  entry->crc32 = crc32;
  entry->size = size;
  entry->compressed_size = data.size();
  entry->local_zip64 = size >= kMax32 || data.size() >= kMax32;
  if (auto r = write_local_header(*entry); !r) return r;
  if (auto r = put(data); !r) return r;
  entries_.push_back(std::move(*entry));
  return {};
}

// streaming_ is set only after the header went out. From then until end_streamed(), start_entry()
// and finish() refuse, so no other entry can land inside this one's data.
IoResult<void> ZipWriter::begin_streamed(const EntryHeader& header, bool zip64) {
  auto entry = start_entry(header);
  if (!entry) return std::unexpected(entry.error());
  entry->local_zip64 = zip64;
  if (auto r = write_local_header(*entry); !r) return r;
  streaming_ = std::move(*entry);
  return {};
}

IoResult<void> ZipWriter::write_streamed(std::span<const std::uint8_t> data) {
  if (auto r = usable(); !r) return r;
  if (!streaming_) return base::io_error(IoErrorKind::InvalidInput, "no zip entry is being streamed");
  if (auto r = put(data); !r) return r;
  streaming_->compressed_size += data.size();
  return {};
}

IoResult<void> ZipWriter::end_streamed(std::uint32_t crc32, std::uint64_t size) {
  if (auto r = usable(); !r) return r;
  if (!streaming_) return base::io_error(IoErrorKind::InvalidInput, "no zip entry is being streamed");
  // The entry leaves streaming_ before the checks below. Their errors go through fail() because
  // its header and data are already in the output and cannot be taken back.
  Entry entry = std::move(*streaming_);
  streaming_.reset();
  entry.crc32 = crc32;
  entry.size = size;
  if (entry.is_folder && size != 0) {
    return fail(IoError(IoErrorKind::InvalidInput, fmt::format("zip folder entry \"{}\" has content", entry.name)));
  }
  if (!entry.local_zip64 && (size >= kMax32 || entry.compressed_size >= kMax32)) {
    return fail(
        IoError(IoErrorKind::InvalidData, fmt::format("zip entry \"{}\" grew to {} bytes, past the room its header has",
                                                      entry.name, std::max(size, entry.compressed_size))));
  }
  if (auto r = patch_local_header(entry); !r) return r;
  entries_.push_back(std::move(entry));
  return {};
}

// With an entry at offset 100 and a 5-byte name, the fixed fields start at 114 and the zip64 sizes
// at 100 + 30 + 5 + 4 = 139, the last 4 skipping the extra field's id and length.
IoResult<void> ZipWriter::patch_local_header(const Entry& entry) {
  // CRC-32 and the two sizes at offset 14; with zip64 the sizes go to the
  // extra field after the name instead.
  std::array<std::uint8_t, 12> fixed{};
  le::store_u32(&fixed[0], entry.crc32);
  le::store_u32(&fixed[4], static_cast<std::uint32_t>(entry.local_zip64 ? kMax32 : entry.compressed_size));
  le::store_u32(&fixed[8], static_cast<std::uint32_t>(entry.local_zip64 ? kMax32 : entry.size));
  std::array<std::uint8_t, 16> sizes{};
  le::store_u64(&sizes[0], entry.size);
  le::store_u64(&sizes[8], entry.compressed_size);
  const std::uint64_t fixed_at = entry.offset + 14;
  const std::uint64_t sizes_at = entry.offset + format::kLocalHeaderSize + entry.name.size() + 4;

  const std::uint64_t buffered_from = offset_ - buffer_.size();
  // Since put() keeps a header in one piece, a start inside the buffer means the whole header is
  // there, and it can be changed without touching the file.
  if (entry.offset >= buffered_from) {
    std::copy(fixed.begin(), fixed.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(fixed_at - buffered_from));
    if (entry.local_zip64) {
      std::copy(sizes.begin(), sizes.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(sizes_at - buffered_from));
    }
    return {};
  }
  // Waiting bytes belong at the current end of the file, so they must be written before the
  // position moves back.
  if (auto r = flush(); !r) return r;
  const auto write_at = [&](std::uint64_t at, std::span<const std::uint8_t> bytes) -> IoResult<void> {
    if (auto r = file_.seek(static_cast<std::int64_t>(at), io::SeekFrom::Start); !r) return fail(r.error());
    if (auto r = file_.write_all({reinterpret_cast<const char*>(bytes.data()), bytes.size()}); !r) {
      return fail(r.error());
    }
    return {};
  };
  if (auto r = write_at(fixed_at, fixed); !r) return r;
  if (entry.local_zip64) {
    if (auto r = write_at(sizes_at, sizes); !r) return r;
  }
  // Returns to the end of the data, where the next flush or direct write has to continue.
  if (auto r = file_.seek(static_cast<std::int64_t>(offset_), io::SeekFrom::Start); !r) return fail(r.error());
  return {};
}

IoResult<void> ZipWriter::finish() {
  if (auto r = usable(); !r) return r;
  if (streaming_) {
    return base::io_error(IoErrorKind::InvalidInput,
                          fmt::format("zip entry \"{}\" is still being written", streaming_->name));
  }
  const std::uint64_t cd_offset = offset_;
  for (const Entry& e : entries_) {
    // An entry whose local header reserved zip64 room gets both sizes in zip64 form here too, even
    // when they are small.
    const bool big_size = e.size >= kMax32 || e.local_zip64;
    const bool big_compressed = e.compressed_size >= kMax32 || e.local_zip64;
    const bool big_offset = e.offset >= kMax32;
    // Counts only the values that overflow. A 10-byte stored entry at offset 5 GiB without local
    // zip64 gives extra = 8, so the field takes 12 bytes with its id and length and holds just the
    // offset.
    const std::size_t extra = (big_size ? 8 : 0) + (big_compressed ? 8 : 0) + (big_offset ? 8 : 0);
    const bool zip64 = extra != 0;
    Record r(format::kCentralHeaderSize + e.name.size() + 28);
    r.u32(format::kCentralHeaderSignature)
        .u16(kVersionMadeBy)
        .u16(version_needed(zip64, e.method == format::kMethodStored && !e.is_folder))
        .u16(e.flags)
        .u16(e.method)
        .u16(e.modified.time)
        .u16(e.modified.date)
        .u32(e.crc32)
        .u32(big_compressed ? kMax32 : e.compressed_size)
        .u32(big_size ? kMax32 : e.size)
        .u16(e.name.size())
        .u16(zip64 ? extra + 4 : 0)
        .u16(0)  // comment
        .u16(0)  // disk
        .u16(0)  // internal attributes
        .u32(e.is_folder ? kDosDirectoryAttribute : 0)
        .u32(big_offset ? kMax32 : e.offset)
        .text(e.name);
    if (zip64) {
      r.u16(format::kExtraZip64).u16(extra);
      // The order is fixed, and a reader expects a value here only when its 32-bit field above
      // holds 0xFFFFFFFF, so these conditions must match the ones used there.
      if (big_size) r.u64(e.size);
      if (big_compressed) r.u64(e.compressed_size);
      if (big_offset) r.u64(e.offset);
    }
    if (auto w = put(r.bytes()); !w) return w;
  }
  // Measured before the end records are added, as they are not part of the directory. With no
  // entries it is zero, and the end record alone makes a valid empty archive.
  const std::uint64_t cd_size = offset_ - cd_offset;
  const std::uint64_t count = entries_.size();
  if (count >= kMax16 || cd_size >= kMax32 || cd_offset >= kMax32) {
    const std::uint64_t record_offset = offset_;
    Record z(format::kZip64EndOfCentralDirSize + format::kZip64LocatorSize);
    z.u32(format::kZip64EndOfCentralDirSignature)
        .u64(format::kZip64EndOfCentralDirSize - 12)
        .u16(kVersionZip64)
        .u16(kVersionZip64)
        .u32(0)
        .u32(0)
        .u64(count)
        .u64(count)
        .u64(cd_size)
        .u64(cd_offset);
    // The locator tells a reader where the zip64 record starts, so record_offset must be taken
    // before that record is put.
    z.u32(format::kZip64LocatorSignature).u32(0).u64(record_offset).u32(1);
    if (auto w = put(z.bytes()); !w) return w;
  }
  Record end(format::kEndOfCentralDirSize);
  end.u32(format::kEndOfCentralDirSignature)
      .u16(0)
      .u16(0)
      .u16(std::min(count, kMax16))
      .u16(std::min(count, kMax16))
      .u32(std::min(cd_size, kMax32))
      .u32(std::min(cd_offset, kMax32))
      .u16(0);
  if (auto w = put(end.bytes()); !w) return w;
  if (auto w = flush(); !w) return w;
  // Set only after the last flush succeeded, so a failed finish() is reported as that failure on
  // later calls.
  finished_ = true;
  return {};
}

}  // namespace brumo_vpm::zip
