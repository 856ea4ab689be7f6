/*
 * Turns a byte stream into tar members in a single forward pass, without seeking. Each call of
 * next() drops what is left of the previous member, parses and checks one 512-byte header, and
 * sets three counters that the content reads then lower. stored_left_ counts archive bytes up to
 * the next header, data_left_ the same without padding, and remaining_ the content the caller can
 * still read. The last two differ only for sparse members, whose holes are produced here and take
 * nothing from the source. Content has to be read between two calls of next(), because the member
 * and the counters are reused.
 */
#include "core/tar/tar_reader.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace brumo_vpm::tar {

namespace {

// A sparse map longer than this is refused rather than held: extension blocks
// cost the archive 512 bytes per 21 regions, far less than holding them does.
constexpr std::size_t kMaxSparseRegions = 65536;

std::span<const std::uint8_t> field_of(const HeaderBlock& block, Field field) {
  return std::span(block).subspan(field.offset, field.length);
}

std::string_view text_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The bytes before the first NUL.
std::string_view up_to_nul(std::span<const std::uint8_t> bytes) {
  const auto text = text_of(bytes);
  // A field filled to its last byte has no NUL; find() then gives npos, the largest value, and
  // min() picks the whole field.
  return text.substr(0, std::min(text.find('\0'), text.size()));
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Makes archive bytes printable for error messages. Each byte from 0x80 up becomes its own U+FFFD,
// so a two-byte UTF-8 letter shows as two marks.
std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else {
      out += "\xEF\xBF\xBD";  // U+FFFD
    }
  }
  return out;
}

base::IoError not_a_number(std::string_view text) {
  return base::IoError(base::IoErrorKind::InvalidData, fmt::format("numeric field was not a number: {}", lossy(text)));
}

// Parses the text before the first NUL, with surrounding whitespace and one leading plus sign
// allowed: "0000644" gives 420. A blank field is an error, not zero, and so is any other
// character, such as the digit 8.
base::IoResult<std::uint64_t> read_octal_field(std::span<const std::uint8_t> field) {
  std::string_view text = up_to_nul(field);
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected(not_a_number(text));
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '7') return std::unexpected(not_a_number(text));
    // Above this limit the shift by three would push set bits out of the 64-bit value.
    if (value > (std::numeric_limits<std::uint64_t>::max() >> 3)) return std::unexpected(not_a_number(text));
    value = (value << 3) | static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// The space that `size` data bytes take up in the archive: 0 stays 0, 1 to 512 give 512, 513 gives
// 1024. Sizes too close to the 64-bit limit give the maximum, since a wrapped sum would yield a
// small number and next() would look for a header in the middle of the data.
std::uint64_t round_up_to_block(std::uint64_t size) {
  if (size > std::numeric_limits<std::uint64_t>::max() - (kBlockSize - 1)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return (size + kBlockSize - 1) / kBlockSize * kBlockSize;
}

base::IoError unexpected_eof() { return base::IoError(base::IoErrorKind::UnexpectedEof, "unexpected end of file"); }

}  // namespace

base::IoResult<std::uint64_t> read_numeric_field(std::span<const std::uint8_t> field) {
  if (!field.empty() && (field[0] & 0x80) != 0) {
    std::uint64_t value = 0;
    // In a 12-byte field the loop starts at byte 4, so the marker byte is not reached; final bytes
    // 01 00 give 256.
    const std::size_t from = field.size() > 8 ? field.size() - 8 : 0;
    for (std::size_t i = from; i < field.size(); ++i) {
      // The first byte's marker bit is not part of the number when it falls inside the last 8 bytes.
      const std::uint8_t byte = i == 0 ? (field[i] & 0x7F) : field[i];
      value = (value << 8) | byte;
    }
    return value;
  }
  return read_octal_field(field);
}

// The field cannot contain a sum that includes itself. Counting it as spaces gives the same result
// before and after it is filled in, so the reader's check and make_header() can share this
// function.
std::uint64_t header_checksum(const HeaderBlock& block) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < block.size(); ++i) {
    const bool in_checksum = i >= kChecksumField.offset && i < kChecksumField.offset + kChecksumField.length;
    sum += in_checksum ? std::uint8_t{' '} : block[i];
  }
  return sum;
}

bool is_ustar(const HeaderBlock& block) {
  // The lengths are explicit because a string_view made from the bare literal would stop at the
  // NUL.
  return text_of(field_of(block, kMagicField)) == std::string_view("ustar\0", 6) &&
         text_of(field_of(block, kVersionField)) == "00";
}

bool is_gnu(const HeaderBlock& block) {
  return text_of(field_of(block, kMagicField)) == "ustar " &&
         text_of(field_of(block, kVersionField)) == std::string_view(" \0", 2);
}

std::string header_path(const HeaderBlock& block) {
  const std::string_view name = up_to_nul(field_of(block, kNameField));
  if (is_ustar(block)) {
    const std::string_view prefix = up_to_nul(field_of(block, kPrefixField));
    if (!prefix.empty()) return fmt::format("{}/{}", prefix, name);
  }
  return std::string(name);
}

// Octal only, unlike size and time: a base-256 mode fails. The mask keeps the permission, setuid,
// setgid and sticky bits, so 0100644 becomes 0644.
base::IoResult<std::uint32_t> TarMember::mode() const {
  auto mode = read_octal_field(field_of(header, kModeField));
  if (!mode) return std::unexpected(std::move(mode.error()));
  return static_cast<std::uint32_t>(*mode & 07777);
}

base::IoResult<std::int64_t> TarMember::mtime() const {
  auto time = read_numeric_field(field_of(header, kMtimeField));
  if (!time) return std::unexpected(std::move(time.error()));
  // A base-256 field can hold more than a signed 64-bit value, and the cast below would turn it
  // into a negative time.
  if (*time > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return base::io_error(base::IoErrorKind::InvalidData, "modification time out of range");
  }
  return static_cast<std::int64_t>(*time);
}

// Loops because a source may return fewer bytes than asked for; only a read of 0 counts as the
// end.
base::IoResult<void> TarReader::read_exact(std::uint8_t* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    auto got = source_.read(buffer + done, size - done);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) return std::unexpected(unexpected_eof());
    done += *got;
  }
  return {};
}

base::IoResult<std::size_t> TarReader::read_stored(std::uint8_t* buffer, std::size_t size) {
  // The minimum is taken in 64 bits before narrowing, so a large data_left_ is not cut where
  // size_t is smaller.
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, data_left_));
  if (wanted == 0) return 0;
  auto got = source_.read(buffer, wanted);
  if (!got) return std::unexpected(std::move(got.error()));
  // Both counters drop together, so their difference stays the member's padding, which
  // skip_stored_rest() consumes later.
  data_left_ -= *got;
  stored_left_ -= *got;
  return *got;
}

// Reads and discards in fixed pieces, whatever the member's size. A failing read leaves
// stored_left_ at the count still to be skipped.
base::IoResult<void> TarReader::skip_stored_rest() {
  std::array<std::uint8_t, 8192> scratch;
  while (stored_left_ > 0) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(stored_left_, scratch.size()));
    auto got = source_.read(scratch.data(), piece);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) return std::unexpected(unexpected_eof());
    stored_left_ -= *got;
  }
  data_left_ = 0;
  remaining_ = 0;
  return {};
}

// Collects the regions from the header, then from the extension blocks standing between header and
// data. The size field does not cover those blocks, so they are read directly and leave
// stored_left_ alone. next() must have set data_left_ before, as the map is checked against it; on
// success remaining_ becomes the expanded size.
base::IoResult<void> TarReader::read_sparse_map(const HeaderBlock& header) {
  const std::string& path = member_.path;
  auto invalid = [&path] {
    return base::IoError(base::IoErrorKind::InvalidData, fmt::format("invalid sparse map for {}", lossy(path)));
  };
  // Regions end at the first one whose offset field is empty.
  auto read_regions = [&](const HeaderBlock& block, std::size_t start, std::size_t count) -> base::IoResult<void> {
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t at = start + i * 24;
      // Ends the regions of this block only; the continuation flag is still followed. A region at
      // offset 0 is not mistaken for an empty one, since it starts with an octal digit or space,
      // or with the base-256 marker.
      if (block[at] == 0) return {};
      auto offset = read_numeric_field(std::span(block).subspan(at, 12));
      auto length = read_numeric_field(std::span(block).subspan(at + 12, 12));
      if (!offset || !length) return std::unexpected(invalid());
      if (regions_.size() >= kMaxSparseRegions) return std::unexpected(invalid());
      regions_.push_back({*offset, *length});
    }
    return {};
  };
  if (auto done = read_regions(header, kGnuSparseOffset, kGnuSparseRegions); !done) return done;
  bool extended = header[kGnuIsExtendedOffset] != 0;
  while (extended) {
    HeaderBlock block;
    if (auto read = read_exact(block.data(), block.size()); !read) return read;
    if (auto done = read_regions(block, 0, kGnuExtensionRegions); !done) return done;
    extended = block[kGnuExtensionIsExtendedOffset] != 0;
  }
  auto real_size = read_numeric_field(field_of(header, kGnuRealSizeField));
  if (!real_size) return std::unexpected(invalid());
  // The regions must follow each other inside the expanded size and hold
  // exactly the stored bytes.
  std::uint64_t end = 0;
  std::uint64_t stored = 0;
  for (const Region& region : regions_) {
    // Comparing by subtraction avoids an overflow in offset plus length, and testing the length
    // first keeps the subtraction from wrapping. With an expanded size of 1000, a region at 900 of
    // length 200 fails because 900 is above 800. Regions may touch but not overlap, which also
    // keeps the sum in `stored` within the expanded size.
    if (region.offset < end || region.length > *real_size || region.offset > *real_size - region.length) {
      return std::unexpected(invalid());
    }
    end = region.offset + region.length;
    stored += region.length;
  }
  if (stored != data_left_) return std::unexpected(invalid());
  remaining_ = *real_size;
  return {};
}

base::IoResult<const TarMember*> TarReader::next() {
  if (ended_) return nullptr;
  if (auto skipped = skip_stored_rest(); !skipped) return std::unexpected(std::move(skipped.error()));

  HeaderBlock block;
  if (auto read = read_exact(block.data(), block.size()); !read) return std::unexpected(std::move(read.error()));
  if (std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0; })) {
    ended_ = true;
    return nullptr;
  }

  member_ = TarMember{};
  member_.header = block;
  // Set before the checks below, so that their messages can name the member.
  member_.path = header_path(block);
  member_.type_flag = static_cast<char>(block[kTypeFlagOffset]);

  auto checksum = read_octal_field(field_of(block, kChecksumField));
  if (!checksum) {
    return base::io_error(checksum.error().kind(),
                          fmt::format("{} when getting cksum for {}", checksum.error().message(), lossy(member_.path)));
  }
  if (*checksum != header_checksum(block)) {
    return base::io_error(base::IoErrorKind::Other, "archive header checksum mismatch");
  }
  auto size = read_numeric_field(field_of(block, kSizeField));
  if (!size) {
    return base::io_error(size.error().kind(),
                          fmt::format("{} when getting size for {}", size.error().message(), lossy(member_.path)));
  }

  data_left_ = *size;
  stored_left_ = round_up_to_block(*size);
  remaining_ = *size;
  regions_.clear();
  region_index_ = 0;
  position_ = 0;
  if (member_.type_flag == kTypeGnuSparse) {
    if (!is_gnu(block)) return base::io_error(base::IoErrorKind::InvalidData, "sparse header was not a gnu header");
    if (auto mapped = read_sparse_map(block); !mapped) return std::unexpected(std::move(mapped.error()));
  }
  // Taken after the sparse map is read, which replaces the stored size with the expanded one.
  member_.size = remaining_;
  return &member_;
}

base::IoResult<std::size_t> TarReader::read(std::uint8_t* buffer, std::size_t size) {
  size = static_cast<std::size_t>(std::min<std::uint64_t>(size, remaining_));
  if (size == 0) return 0;
  if (member_.type_flag != kTypeGnuSparse) {
    auto got = read_stored(buffer, size);
    if (got) remaining_ -= *got;
    return got;
  }
  // Holes read as zeros; the stored bytes fill the regions in order.
  while (region_index_ < regions_.size() &&
         position_ >= regions_[region_index_].offset + regions_[region_index_].length) {
    // A loop, not a single step, because zero-length regions are finished as soon as they are
    // reached and several can follow each other.
    ++region_index_;
  }
  std::size_t got = 0;
  if (region_index_ == regions_.size() || position_ < regions_[region_index_].offset) {
    // One call stays within one hole or one region, so short reads are normal. With size 1000 and
    // a single region of 100 bytes at 512, a large buffer gets 512 zeros, then up to 100 stored
    // bytes, then 388 zeros.
    const std::uint64_t hole_end = region_index_ == regions_.size() ? member_.size : regions_[region_index_].offset;
    got = static_cast<std::size_t>(std::min<std::uint64_t>(size, hole_end - position_));
    std::memset(buffer, 0, got);
  } else {
    const Region& region = regions_[region_index_];
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, region.offset + region.length - position_));
    auto stored = read_stored(buffer, piece);
    if (!stored) return stored;
    got = *stored;
  }
  // Moving both by the same amount keeps position_ plus remaining_ equal to the member's size. If
  // the source ended early, `got` is 0 and neither moves.
  position_ += got;
  remaining_ -= got;
  return got;
}

base::IoResult<void> TarReader::copy_rest_to(io::File& out) {
  std::array<std::uint8_t, 8192> buffer;
  return copy_rest_to(out, buffer);
}

// The buffer must not be empty: a read of size 0 returns 0, which the loop takes for the end of
// the content. An error in reading or writing returns before close() is called.
base::IoResult<void> TarReader::copy_rest_to(io::File& out, std::span<std::uint8_t> buffer) {
  for (;;) {
    auto got = read(buffer.data(), buffer.size());
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) break;
    auto written = out.write_all(std::string_view(reinterpret_cast<const char*>(buffer.data()), *got));
    if (!written) return written;
  }
  return out.close();
}

}  // namespace brumo_vpm::tar
