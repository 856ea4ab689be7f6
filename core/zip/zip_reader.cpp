/*
 * Opens a zip archive by working backwards from its end record to the central directory, then
 * streams single entries out on demand. ZipArchive::open turns each directory record into a
 * ZipEntry and applies the limits before it returns an archive. read_entry takes such an entry,
 * finds its data through the local header, and pushes the bytes from a RangeSource through the
 * stored copy or an Inflater into a CountingSink around the caller's sink. Sizes always come from
 * the central directory, never from the local header. Decompressors and the copy buffer are per
 * thread, so concurrent reads share only the source and the entry list.
 */
#include "core/zip/zip_reader.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <zlib.h>

#include "base/little_endian.hpp"
#include "base/unicode.hpp"
#include "core/zip/inflater.hpp"
#include "core/zip/zip_format.hpp"

namespace brumo_vpm::zip {

using base::IoError;
using base::IoErrorKind;
using base::IoResult;
namespace le = base::le;

namespace {

constexpr std::size_t kReadChunk = std::size_t{64} << 10;

// Builds the error for a defect of the archive's bytes. It returns std::unexpected, so it converts
// to whichever IoResult<T> the calling function returns.
std::unexpected<IoError> invalid(std::string message) {
  return std::unexpected(IoError(IoErrorKind::InvalidData, "invalid zip archive: " + message));
}
// The counterpart of invalid() for archives that use a feature this reader lacks; the differing
// kind lets callers tell the two apart.
std::unexpected<IoError> unsupported(std::string message) {
  return std::unexpected(IoError(IoErrorKind::Unsupported, "unsupported zip archive: " + message));
}

// For messages: the name as text, or its bytes with those of 0x80 and up as
// \xNN when it is not text.
std::string display_name(const ZipEntry& entry) {
  if (entry.name) return *entry.name;
  std::string out;
  // The unsigned char matters: with a signed char, bytes from 0x80 up would be negative, pass the
  // comparison below and be copied raw. A byte 0xE9 comes out as the four characters \xE9.
  for (unsigned char c : entry.raw_name) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("\\x{:02X}", c);
    }
  }
  return out;
}

std::uint32_t crc32_of(std::string_view bytes) {
  uLong crc = ::crc32(0, nullptr, 0);
  // zlib takes at most 4 GiB at once; a name is never that long.
  return static_cast<std::uint32_t>(
      ::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Walks the id/length/data records of an extra field and hands each to `visit`, which returns
// false to stop. The loop keeps pos <= extra.size(), so the subtractions cannot wrap. One to three
// bytes left at the end are too few for a record header and are ignored, as is an empty field.
template <class F>
void for_each_extra_field(std::string_view extra, F&& visit) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(extra.data());
  std::size_t pos = 0;
  while (extra.size() - pos >= 4) {
    const std::uint16_t id = le::load_u16(p + pos);
    const std::uint16_t length = le::load_u16(p + pos + 2);
    pos += 4;
    if (length > extra.size() - pos) return;  // a damaged field ends the list
    if (!visit(id, extra.substr(pos, length))) return;
    pos += length;
  }
}

bool is_ascii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Tries the sources of a name in order: the UTF-8 flag, the Unicode Path field, plain ASCII. With
// the flag set the decision is final: bytes that are not valid UTF-8 give nullopt even if the
// extra field holds a usable path. An empty name counts as ASCII and gives an empty string, not
// nullopt.
std::optional<std::string> name_as_text(std::string_view raw, std::uint16_t flags, std::string_view extra) {
  if (flags & format::kFlagUtf8) {
    if (base::unicode::is_valid_utf8(raw)) return std::string(raw);
    return std::nullopt;
  }
  std::optional<std::string> unicode_path;
  for_each_extra_field(extra, [&](std::uint16_t id, std::string_view data) {
    // The field's data is a version byte, which must be 1, then the CRC-32 of the raw name in four
    // bytes, then the UTF-8 path. The size test comes before data[0] is read, so an empty field is
    // passed over.
    if (id != format::kExtraUnicodePath || data.size() < 5 || data[0] != 1) return true;
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
    const std::string_view text = data.substr(5);
    // The checksum ties the path to the name it was written for. If a tool renamed the entry but
    // left the field in place, the sums differ and the outdated path is not used.
    if (le::load_u32(p + 1) == crc32_of(raw) && base::unicode::is_valid_utf8(text)) {
      unicode_path.emplace(text);
      return false;
    }
    return true;
  });
  if (unicode_path) return unicode_path;
  if (is_ascii(raw)) return std::string(raw);
  return std::nullopt;
}

// Sizes and offset that the 32-bit fields mark as "in the zip64 field".
IoResult<void> apply_zip64_extra(ZipEntry& entry, std::string_view extra, bool need_uncompressed, bool need_compressed,
                                 bool need_offset) {
  // An entry whose 32-bit fields hold real values needs no zip64 field, and one that is present
  // anyway is not looked at.
  if (!need_uncompressed && !need_compressed && !need_offset) return {};
  bool found = false;
  bool complete = false;
  for_each_extra_field(extra, [&](std::uint16_t id, std::string_view data) {
    if (id != format::kExtraZip64) return true;
    found = true;
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
    std::size_t pos = 0;
    // Takes the next 8-byte value, or returns false when fewer than 8 bytes are left. pos never
    // passes data.size(), so the subtraction holds.
    const auto next = [&](std::uint64_t& field) {
      if (data.size() - pos < 8) return false;
      field = le::load_u64(p + pos);
      pos += 8;
      return true;
    };
    // The field stores only the values that were marked, in this fixed order, so an unmarked one
    // must not use up 8 bytes. If just compressed_size is marked, the first 8 bytes are the
    // compressed size. Changing the order of these operands would assign values to the wrong
    // members.
    complete = (!need_uncompressed || next(entry.uncompressed_size)) &&
               (!need_compressed || next(entry.compressed_size)) && (!need_offset || next(entry.local_header_offset));
    return false;
  });
  if (!found || !complete) return invalid(fmt::format("entry \"{}\" lacks its zip64 sizes", display_name(entry)));
  return {};
}

// What open() needs to locate the directory, filled from either the zip64 record or the plain one.
// cd_offset is the offset as recorded; cd_end is a position measured in the file, and the
// difference between the two views reveals bytes in front of the archive.
struct EndRecord {
  std::uint64_t entries = 0;
  std::uint64_t cd_size = 0;
  std::uint64_t cd_offset = 0;
  std::uint64_t cd_end = 0;  // where the directory actually ends: the record after it
};

// Reads at most 22 + 65535 = 65557 bytes from the end of the file, which is as far back as an end
// record with the longest comment can start.
IoResult<EndRecord> find_end_record(const ZipSource& source) {
  const std::uint64_t size = source.size();
  if (size < format::kEndOfCentralDirSize) return invalid("no end of central directory record");
  const auto tail_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, format::kEndOfCentralDirSize + format::kMaxCommentSize));
  const std::uint64_t tail_start = size - tail_size;
  std::vector<std::uint8_t> tail(tail_size);
  if (auto r = source.read_at(tail_start, tail.data(), tail.size()); !r) return std::unexpected(r.error());

  // The last signature whose comment fits in the file.
  std::optional<std::size_t> found;
  // The first position tested is tail_size - 22, the last one where a whole record fits, so the
  // load at pos + 20 stays inside the buffer. The decrement inside the condition lets the unsigned
  // counter test position 0 and then stop.
  for (std::size_t pos = tail_size - format::kEndOfCentralDirSize + 1; pos-- > 0;) {
    if (le::load_u32(&tail[pos]) != format::kEndOfCentralDirSignature) continue;
    // Comparing with <= rather than == accepts files with extra bytes after the comment.
    if (pos + format::kEndOfCentralDirSize + le::load_u16(&tail[pos + 20]) <= tail_size) {
      found = pos;
      break;
    }
  }
  if (!found) return invalid("no end of central directory record");
  const std::uint8_t* eocd = &tail[*found];
  const std::uint64_t eocd_pos = tail_start + *found;

  EndRecord end;
  // A zip64 locator, if there is one, sits directly before the end record. Its signature alone
  // selects the zip64 values; without it the 16-bit and 32-bit fields further down are used.
  if (eocd_pos >= format::kZip64LocatorSize) {
    std::array<std::uint8_t, format::kZip64LocatorSize> locator{};
    const std::uint64_t locator_pos = eocd_pos - format::kZip64LocatorSize;
    if (auto r = source.read_at(locator_pos, locator.data(), locator.size()); !r) return std::unexpected(r.error());
    if (le::load_u32(locator.data()) == format::kZip64LocatorSignature) {
      if (le::load_u32(&locator[4]) != 0 || le::load_u32(&locator[16]) > 1) {
        return unsupported("archives split over several disks are not supported");
      }
      // The record is where the locator says, or, in an archive with bytes in
      // front, right before the locator.
      std::array<std::uint8_t, format::kZip64EndOfCentralDirSize> record{};
      std::optional<std::uint64_t> record_pos;
      for (std::uint64_t candidate :
           {le::load_u64(&locator[8]), locator_pos - std::min<std::uint64_t>(locator_pos, record.size())}) {
        // The 56-byte record must lie wholly before the locator. This also drops the second
        // candidate when fewer than 56 bytes precede the locator, since std::min then makes it 0,
        // and it keeps an arbitrary recorded offset from reaching read_at.
        if (candidate > locator_pos || locator_pos - candidate < record.size()) continue;
        if (auto r = source.read_at(candidate, record.data(), record.size()); !r) return std::unexpected(r.error());
        if (le::load_u32(record.data()) == format::kZip64EndOfCentralDirSignature) {
          record_pos = candidate;
          break;
        }
      }
      if (!record_pos) return invalid("no zip64 end of central directory record");
      // Both disk numbers must be 0, and the entries on this disk must equal the entries in total;
      // otherwise part of the directory is elsewhere.
      if (le::load_u32(&record[16]) != 0 || le::load_u32(&record[20]) != 0 ||
          le::load_u64(&record[24]) != le::load_u64(&record[32])) {
        return unsupported("archives split over several disks are not supported");
      }
      end.entries = le::load_u64(&record[32]);
      end.cd_size = le::load_u64(&record[40]);
      end.cd_offset = le::load_u64(&record[48]);
      // The directory ends where the zip64 record begins, not at the plain end record. Using
      // eocd_pos here would place the directory's computed start at least 76 bytes too late.
      end.cd_end = *record_pos;
      return end;
    }
  }
  if (le::load_u16(eocd + 4) != 0 || le::load_u16(eocd + 6) != 0 || le::load_u16(eocd + 8) != le::load_u16(eocd + 10)) {
    return unsupported("archives split over several disks are not supported");
  }
  end.entries = le::load_u16(eocd + 10);
  end.cd_size = le::load_u32(eocd + 12);
  end.cd_offset = le::load_u32(eocd + 16);
  end.cd_end = eocd_pos;
  return end;
}

// The compressed bytes of one entry.
class RangeSource final : public ByteSource {
 public:
  // Starts at `offset` and gives out `size` bytes at most. It keeps a reference to the source,
  // which must outlive it.
  RangeSource(const ZipSource& source, std::uint64_t offset, std::uint64_t size)
      : source_(source), offset_(offset), left_(size) {}
  IoResult<std::size_t> read(std::uint8_t* buffer, std::size_t size) override {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, left_));
    // Returning 0 is the end-of-data signal that copy_stored stops on; it comes once the entry's
    // bytes are used up, even if the file goes on.
    if (n == 0) return std::size_t{0};
    if (auto r = source_.read_at(offset_, buffer, n); !r) {
      // Remembered so that read_entry can tell a failing source from bad compressed data after the
      // error has come back through the decompressor.
      failed_ = true;
      return std::unexpected(r.error());
    }
    offset_ += n;
    left_ -= n;
    return n;
  }
  bool failed() const { return failed_; }

 private:
  const ZipSource& source_;
  std::uint64_t offset_;
  std::uint64_t left_;
  bool failed_ = false;
};

// Decompressor state kept per thread, so that extracting thousands of small
// entries does not set up the inflaters' buffers for each one.
struct Scratch {
  std::optional<Inflater> deflate;
  std::optional<Inflater> deflate64;
  std::vector<std::uint8_t> input;

  // Creates the inflater for a format on its first use in this thread and returns the same object
  // afterwards. The two formats have separate slots, so alternating between them does not rebuild
  // either one.
  Inflater& inflater(DeflateFormat format) {
    auto& slot = format == DeflateFormat::Deflate64 ? deflate64 : deflate;
    if (!slot) slot.emplace(format);
    return *slot;
  }
};

// The reference belongs to the calling thread and must not be handed to another.
Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

// Passes the data through in chunks of at most 64 KiB until the source reports its end. The bytes
// given to `out` lie in the thread's shared buffer and are overwritten by the next read, so a sink
// has to use or copy them before write() returns. For the same reason a sink must not read another
// stored entry on this thread from inside write().
IoResult<std::uint64_t> copy_stored(RangeSource& in, ByteSink& out) {
  auto& buffer = scratch().input;
  buffer.resize(kReadChunk);
  std::uint64_t total = 0;
  for (;;) {
    auto n = in.read(buffer.data(), buffer.size());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return total;
    if (auto r = out.write({buffer.data(), *n}); !r) return std::unexpected(r.error());
    total += *n;
  }
}

// Counts what passes, for the comparison with the declared size.
class CountingSink final : public ByteSink {
 public:
  explicit CountingSink(ByteSink& inner) : inner_(inner) {}
  IoResult<void> write(std::span<const std::uint8_t> bytes) override {
    // Counted before the write is known to succeed. That does no harm, since read_entry looks at
    // the count only when no error occurred.
    count += bytes.size();
    auto r = inner_.write(bytes);
    if (!r) failed_ = true;
    return r;
  }
  bool failed() const { return failed_; }
  std::uint64_t count = 0;

 private:
  ByteSink& inner_;
  bool failed_ = false;
};

}  // namespace

// The one place that decides which methods are readable: read_entry reports every method that
// gives nullopt here as unsupported.
std::optional<Compression> compression_of_method(std::uint16_t method) {
  switch (method) {
    case format::kMethodStored: return Compression::Stored;
    case format::kMethodDeflate: return Compression::Deflate;
    case format::kMethodDeflate64: return Compression::Deflate64;
    default: return std::nullopt;
  }
}

// The mode is the high half of external_attributes, meaningful only if the high byte of
// version_made_by names Unix. Attributes of 0x81A40000 give 0x81A4, octal 0100644, a regular file.
// A mode of 0 is treated as not recorded.
std::optional<std::uint32_t> ZipEntry::unix_mode() const {
  if ((version_made_by >> 8) != format::kHostUnix) return std::nullopt;
  const std::uint32_t mode = external_attributes >> 16;
  if (mode == 0) return std::nullopt;
  return mode;
}

bool ZipEntry::is_symlink() const {
  const auto mode = unix_mode();
  // The Unix file-type bits, spelled out: Windows headers lack S_IFLNK.
  constexpr std::uint32_t kTypeMask = 0170000;
  constexpr std::uint32_t kLink = 0120000;
  // The whole type field is compared, not single bits: a regular file's 0100000 shares a bit with
  // the link's 0120000, so a plain bit test would take regular files for links.
  return mode && (*mode & kTypeMask) == kLink;
}

IoResult<void> MemoryZipSource::read_at(std::uint64_t offset, std::uint8_t* buffer, std::size_t size) const {
  // Written as a subtraction after the first test because offset + size could wrap around and pass
  // a simple comparison.
  if (offset > bytes_.size() || bytes_.size() - offset < size) {
    return base::io_error(IoErrorKind::UnexpectedEof, "read past the end of the archive");
  }
  // An empty span may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (size != 0) std::memcpy(buffer, bytes_.data() + offset, size);
  return {};
}

// The position reached by seeking to the end becomes the source's fixed size, so bytes appended
// later are not seen. On success the file is owned by the returned source.
IoResult<std::unique_ptr<FileZipSource>> FileZipSource::open(std::unique_ptr<io::File> file) {
  auto end = file->seek(0, io::SeekFrom::End);
  if (!end) return std::unexpected(end.error());
  if (auto r = file->seek(0, io::SeekFrom::Start); !r) return std::unexpected(r.error());
  return std::unique_ptr<FileZipSource>(new FileZipSource(std::move(file), *end));
}

IoResult<void> FileZipSource::read_at(std::uint64_t offset, std::uint8_t* buffer, std::size_t size) const {
  // Offsets above the signed 64-bit maximum are refused here, before they get to the file.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return base::io_error(IoErrorKind::InvalidInput, "offset out of range");
  }
  std::size_t done = 0;
  // One read may return fewer bytes than asked for, so this repeats until the buffer is full. A
  // result of 0 means the file ended early, and without that check the loop would never finish.
  while (done < size) {
    auto n = file_->read_at(offset + done, reinterpret_cast<char*>(buffer) + done, size - done);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return base::io_error(IoErrorKind::UnexpectedEof, "the archive ended while it was read");
    done += *n;
  }
  return {};
}

std::uint64_t largest_archive_size(const ZipLimits& limits) {
  // Entries may declare `max_total_size` bytes in all, uncompressed. Their
  // compressed data is no larger but for the compressor's framing: stored data
  // is exactly its size, and Deflate's fixed code spends at most 9 bits on a
  // byte, its stored blocks 5 bytes in 64 KiB. An eighth more, and 64 bytes an
  // entry for the block headers of a short stream, cover every compressor that
  // does not waste space on purpose.
  constexpr std::uint64_t kStreamFraming = 64;
  // With the default limits this is 8 GiB plus 1 GiB plus 262144 * 64 bytes (16 MiB). The headers
  // below add 13.5 MiB for the entries, 512 MiB for the directory and its repeated parts, and
  // 65633 bytes for the end records.
  const std::uint64_t data = limits.max_total_size + limits.max_total_size / 8 + limits.max_entries * kStreamFraming;
  // An archive is its entries' data one after another plus headers. Each entry
  // has a local header and perhaps a data descriptor; the local header repeats
  // the name and extra fields of the entry's record in the central directory,
  // which the reader holds to kMaxCentralDirectory: the directory and the
  // variable parts of the local headers take twice that at most. Then come the
  // end records, with a comment of at most 64 KiB.
  const std::uint64_t headers = limits.max_entries * (format::kLocalHeaderSize + format::kMaxDataDescriptorSize) +
                                2 * kMaxCentralDirectory + format::kZip64EndOfCentralDirSize +
                                format::kZip64LocatorSize + format::kEndOfCentralDirSize + format::kMaxCommentSize;
  // The reader also takes an archive with bytes in front of it, between its
  // entries or in padded fields. None of them holds a package's content, and
  // without ruling them out no archive would be too large to be read.
  return data + headers;
}

// Takes ownership of the source and returns an archive only if every directory record is sound and
// within the limits; one bad record fails the whole call. Local headers are not read here, so
// damage in them shows up only in read_entry.
IoResult<ZipArchive> ZipArchive::open(std::unique_ptr<ZipSource> source, const ZipLimits& limits) {
  auto end = find_end_record(*source);
  if (!end) return std::unexpected(end.error());
  // The order matters: the first test ensures that cd_end - cd_size cannot wrap, and the second
  // that shift below is not negative.
  if (end->cd_size > end->cd_end || end->cd_offset > end->cd_end - end->cd_size) {
    return invalid("the central directory lies outside the file");
  }
  // Bytes in front of the archive (a self-extractor stub) move every offset.
  const std::uint64_t cd_start = end->cd_end - end->cd_size;
  // For example, a 200-byte directory that ends at 6200 starts at 6000. If its recorded offset is
  // 5000, then 1000 bytes precede the archive, and every local header offset has to move by 1000.
  const std::uint64_t shift = cd_start - end->cd_offset;
  if (end->entries > limits.max_entries) {
    return invalid(fmt::format("{} entries, more than the {} allowed", end->entries, limits.max_entries));
  }
  // Each record takes at least 46 bytes, so a larger count cannot be true. Together with the size
  // cap below, this bounds both the directory buffer and the reserve() by what the file really
  // holds, not by a number it merely claims.
  if (end->entries > end->cd_size / format::kCentralHeaderSize) {
    return invalid("the central directory is too short for its entries");
  }
  if (end->cd_size > kMaxCentralDirectory) return invalid("the central directory is too large");

  std::vector<std::uint8_t> cd(static_cast<std::size_t>(end->cd_size));
  if (auto r = source->read_at(cd_start, cd.data(), cd.size()); !r) return std::unexpected(r.error());

  ZipArchive archive(std::move(source));
  archive.entries_.reserve(static_cast<std::size_t>(end->entries));
  std::size_t pos = 0;
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < end->entries; ++i) {
    if (cd.size() - pos < format::kCentralHeaderSize) return invalid("the central directory is truncated");
    const std::uint8_t* h = &cd[pos];
    if (le::load_u32(h) != format::kCentralHeaderSignature) {
      return invalid("unexpected signature in the central directory");
    }
    const std::size_t name_length = le::load_u16(h + 28);
    const std::size_t extra_length = le::load_u16(h + 30);
    const std::size_t comment_length = le::load_u16(h + 32);
    // pos <= cd.size() holds at the top of each round, and the check above leaves room for the
    // fixed part, so neither subtraction wraps. Only after this test may the name and extra views
    // be formed.
    if (cd.size() - pos - format::kCentralHeaderSize < name_length + extra_length + comment_length) {
      return invalid("the central directory is truncated");
    }
    const auto* text = reinterpret_cast<const char*>(h + format::kCentralHeaderSize);
    const std::string_view raw_name(text, name_length);
    const std::string_view extra(text + name_length, extra_length);

    ZipEntry entry;
    // Copied, because raw_name and extra point into cd, which is gone when open() returns.
    entry.raw_name = std::string(raw_name);
    entry.version_made_by = le::load_u16(h + 4);
    entry.flags = le::load_u16(h + 8);
    entry.method = le::load_u16(h + 10);
    entry.crc32 = le::load_u32(h + 16);
    entry.compressed_size = le::load_u32(h + 20);
    entry.uncompressed_size = le::load_u32(h + 24);
    entry.external_attributes = le::load_u32(h + 38);
    entry.local_header_offset = le::load_u32(h + 42);
    // Set before the checks that follow, since their messages go through display_name, which needs
    // raw_name and name.
    entry.name = name_as_text(raw_name, entry.flags, extra);
    // 0xFFFFFFFF in a 32-bit field means that the value is in the zip64 extra field. The call
    // overwrites exactly the marked members, so the offset must be complete before shift is added
    // to it.
    if (auto r = apply_zip64_extra(entry, extra, entry.uncompressed_size == 0xFFFFFFFF,
                                   entry.compressed_size == 0xFFFFFFFF, entry.local_header_offset == 0xFFFFFFFF);
        !r) {
      return std::unexpected(r.error());
    }
    if (entry.local_header_offset > std::numeric_limits<std::uint64_t>::max() - shift) {
      return invalid(fmt::format("entry \"{}\" lies outside the file", display_name(entry)));
    }
    entry.local_header_offset += shift;
    // total never exceeds the limit, so the subtraction cannot wrap, whereas total +
    // uncompressed_size could. With a limit of 8 GiB and 5 GiB already declared, an entry of 4 GiB
    // is more than the 3 GiB left and is refused.
    if (entry.uncompressed_size > limits.max_total_size - total) {
      return invalid(fmt::format("it unpacks to more than the {} bytes allowed", limits.max_total_size));
    }
    total += entry.uncompressed_size;
    archive.entries_.push_back(std::move(entry));
    pos += format::kCentralHeaderSize + name_length + extra_length + comment_length;
  }
  archive.total_uncompressed_ = total;
  return archive;
}

// Checks run from cheap to costly, and all of those on headers and sizes come before the first
// byte goes to `out`. A failure after that point leaves a partial result in the sink, which the
// caller has to discard.
IoResult<void> ZipArchive::read_entry(const ZipEntry& entry, ByteSink& out) const {
  if (entry.flags & format::kFlagEncrypted) {
    return unsupported(fmt::format("entry \"{}\" is encrypted", display_name(entry)));
  }
  const auto compression = compression_of_method(entry.method);
  if (!compression) {
    return unsupported(fmt::format("entry \"{}\" uses compression method {}", display_name(entry), entry.method));
  }
  const std::uint64_t size = source_->size();
  if (entry.local_header_offset > size || size - entry.local_header_offset < format::kLocalHeaderSize) {
    return invalid(fmt::format("the local header of \"{}\" lies outside the file", display_name(entry)));
  }
  std::array<std::uint8_t, format::kLocalHeaderSize> local{};
  if (auto r = source_->read_at(entry.local_header_offset, local.data(), local.size()); !r) {
    return std::unexpected(r.error());
  }
  if (le::load_u32(local.data()) != format::kLocalHeaderSignature) {
    return invalid(fmt::format("unexpected signature at the local header of \"{}\"", display_name(entry)));
  }
  // The name and extra lengths must come from the local header, because its extra field may differ
  // in length from the one in the central directory. Using the central lengths could start the
  // data at the wrong byte.
  const std::uint64_t data_start =
      entry.local_header_offset + format::kLocalHeaderSize + le::load_u16(&local[26]) + le::load_u16(&local[28]);
  if (data_start > size || size - data_start < entry.compressed_size) {
    return invalid(fmt::format("the data of \"{}\" is cut short", display_name(entry)));
  }

  RangeSource in(*source_, data_start, entry.compressed_size);
  CountingSink counted(out);
  IoResult<std::uint64_t> produced = 0;
  switch (*compression) {
    case Compression::Stored:
      // Stored data is copied one to one, so differing sizes could never pass the count check at
      // the end. Testing here rejects the entry before anything is written.
      if (entry.compressed_size != entry.uncompressed_size) {
        return invalid(fmt::format("stored entry \"{}\" declares two different sizes", display_name(entry)));
      }
      produced = copy_stored(in, counted);
      break;
    case Compression::Deflate:
      produced = scratch().inflater(DeflateFormat::Deflate).inflate(in, counted, entry.uncompressed_size);
      break;
    case Compression::Deflate64:
      produced = scratch().inflater(DeflateFormat::Deflate64).inflate(in, counted, entry.uncompressed_size);
      break;
  }
  if (!produced) {
    // Errors of reading and writing pass unchanged; the decompressor's own get
    // the entry's name.
    if (in.failed() || counted.failed()) return std::unexpected(std::move(produced.error()));
    return std::unexpected(produced.error().with_context(fmt::format("entry \"{}\"", display_name(entry))));
  }
  // Catches data that ends early, such as a Deflate stream that finishes after 90 bytes when 100
  // were declared.
  if (counted.count != entry.uncompressed_size) {
    return invalid(fmt::format("entry \"{}\" holds {} bytes, not the {} its header declares", display_name(entry),
                               counted.count, entry.uncompressed_size));
  }
  return {};
}

IoResult<std::string> ZipArchive::read_entry_to_string(const ZipEntry& entry) const {
  StringSink sink;
  // The reservation is capped at 64 MiB because the declared size is unproven until the data has
  // been read. Larger entries still work; the string grows as bytes arrive.
  sink.text.reserve(
      static_cast<std::size_t>(std::min<std::uint64_t>(entry.uncompressed_size, std::uint64_t{64} << 20)));
  if (auto r = read_entry(entry, sink); !r) return std::unexpected(r.error());
  // The explicit move is needed: text is a member of a local object, so a plain return would copy
  // the whole string.
  return std::move(sink.text);
}

}  // namespace brumo_vpm::zip
