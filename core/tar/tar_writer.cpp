/*
 * Builds tar headers in memory and writes them with their data to a byte sink, in whole 512-byte
 * blocks. A header starts as zeros, gets its fields, and receives its checksum last, since that
 * covers all the others. Files and directories both go through add_raw(), which adds the padding.
 * The caller ends the archive with finish(); nothing else writes the end marker.
 */
#include "core/tar/tar_writer.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace brumo_vpm::tar {

namespace {

// Leaves the rest of the field untouched, so shorter text relies on the block being zeroed for its
// NULs. Text that fills the field has no NUL.
void put_text(HeaderBlock& block, Field field, std::string_view text) {
  const std::size_t length = std::min(text.size(), field.length);
  std::memcpy(block.data() + field.offset, text.data(), length);
}

// Octal digits with leading zeros and a NUL at the end of the field.
void put_octal(HeaderBlock& block, Field field, std::uint64_t value) {
  // The final NUL is not written here but is the zero already in the block: mode 0644 becomes
  // "0000644" in the first 7 of 8 bytes.
  put_text(block, field, fmt::format("{:0{}o}", value, field.length - 1));
}

// The counterpart of read_numeric_field(): marker byte first, value big-endian in the last 8
// bytes. It needs a field of at least 9 bytes, or the value would overwrite the marker.
void put_base256(HeaderBlock& block, Field field, std::uint64_t value) {
  std::memset(block.data() + field.offset, 0, field.length);
  block[field.offset] = 0x80;
  for (std::size_t i = 0; i < 8; ++i) {
    block[field.offset + field.length - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

base::IoResult<void> write_bytes(zip::ByteSink& out, std::string_view bytes) {
  return out.write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace

HeaderBlock make_header(const HeaderFields& fields) {
  HeaderBlock block{};
  put_text(block, kNameField, fields.name);
  put_octal(block, kModeField, fields.mode);
  put_octal(block, Field{108, 8}, 0);  // owner
  put_octal(block, Field{116, 8}, 0);  // group
  // The field's 11 octal digits hold 33 bits, so 8589934591 is the largest size that fits.
  const bool fits_octal = fields.size < (std::uint64_t{1} << 33);
  if (fields.base256_size || !fits_octal) {
    put_base256(block, kSizeField, fields.size);
  } else {
    put_octal(block, kSizeField, fields.size);
  }
  // Times before 1970 are stored as 0; cast directly, they would become huge unsigned numbers.
  put_octal(block, kMtimeField, static_cast<std::uint64_t>(std::max<std::int64_t>(fields.mtime, 0)));
  block[kTypeFlagOffset] = static_cast<std::uint8_t>(fields.type_flag);
  put_text(block, kLinkNameField, fields.link_name);
  switch (fields.format) {
    case HeaderFormat::Gnu:
      put_text(block, kMagicField, "ustar ");
      put_text(block, kVersionField, std::string_view(" \0", 2));
      break;
    case HeaderFormat::Ustar:
      put_text(block, kMagicField, std::string_view("ustar\0", 6));
      put_text(block, kVersionField, "00");
      put_text(block, kPrefixField, fields.prefix);
      break;
    case HeaderFormat::V7: break;
  }
  // The checksum: six octal digits, a NUL and a space.
  const std::string checksum = fmt::format("{:06o}", header_checksum(block));
  // Six digits are enough: 504 bytes of 255 plus 8 spaces sum to 128776, octal 373410.
  put_text(block, kChecksumField, checksum);
  block[kChecksumField.offset + 6] = 0;
  block[kChecksumField.offset + 7] = ' ';
  return block;
}

base::IoResult<void> TarWriter::add_raw(const HeaderBlock& header, std::string_view data) {
  if (auto written = out_.write(header); !written) return written;
  if (auto written = write_bytes(out_, data); !written) return written;
  static constexpr std::array<std::uint8_t, kBlockSize> kZeros{};
  // The outer modulo turns a full block of padding into none: 513 bytes need 511 more, while 0 and
  // 1024 need 0.
  const std::size_t padding = (kBlockSize - data.size() % kBlockSize) % kBlockSize;
  return out_.write(std::span(kZeros.data(), padding));
}

base::IoResult<void> TarWriter::add_file(std::string_view name, std::string_view data, std::uint32_t mode,
                                         std::int64_t mtime) {
  return add_raw(make_header({.name = std::string(name), .size = data.size(), .mode = mode, .mtime = mtime}), data);
}

base::IoResult<void> TarWriter::add_directory(std::string_view name, std::uint32_t mode, std::int64_t mtime) {
  return add_raw(make_header({.name = std::string(name), .type_flag = kTypeDirectory, .mode = mode, .mtime = mtime}),
                 {});
}

base::IoResult<void> TarWriter::finish() {
  static constexpr std::array<std::uint8_t, 2 * kBlockSize> kEnd{};
  return out_.write(kEnd);
}

}  // namespace brumo_vpm::tar
