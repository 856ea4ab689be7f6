#pragma once
// Reading a tar archive member by member from a stream, one pass, nothing
// held but the current header. Every header's checksum is verified; sizes may
// be octal or base-256; ustar headers put their prefix in front of the name;
// GNU sparse members read as their full, expanded content.
//
// Members come as they stand in the archive: long-name and extended headers
// ("L", "K", "x", "g") are members like any other and are not applied to the
// member that follows, so a caller that wants only plain members skips them
// by their type flag or their name.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/io_error.hpp"
#include "core/io/environment_io.hpp"
#include "core/zip/streams.hpp"

namespace brumo_vpm::tar {

inline constexpr std::size_t kBlockSize = 512;
using HeaderBlock = std::array<std::uint8_t, kBlockSize>;

// The fields of a header, at their offsets in the block.
struct Field {
  std::size_t offset;
  std::size_t length;
};
inline constexpr Field kNameField{0, 100};
inline constexpr Field kModeField{100, 8};
inline constexpr Field kMtimeField{136, 12};
inline constexpr Field kSizeField{124, 12};
inline constexpr Field kChecksumField{148, 8};
inline constexpr std::size_t kTypeFlagOffset = 156;
inline constexpr Field kLinkNameField{157, 100};
inline constexpr Field kMagicField{257, 6};
inline constexpr Field kVersionField{263, 2};
inline constexpr Field kPrefixField{345, 155};
// GNU sparse members: the first four regions, the continuation flag and the
// expanded size; each extension block holds 21 more regions and its own flag.
inline constexpr std::size_t kGnuSparseOffset = 386;
inline constexpr std::size_t kGnuSparseRegions = 4;
inline constexpr std::size_t kGnuIsExtendedOffset = 482;
inline constexpr Field kGnuRealSizeField{483, 12};
inline constexpr std::size_t kGnuExtensionRegions = 21;
inline constexpr std::size_t kGnuExtensionIsExtendedOffset = 504;

inline constexpr char kTypeRegular = '0';
inline constexpr char kTypeRegularOld = '\0';
inline constexpr char kTypeHardLink = '1';
inline constexpr char kTypeSymlink = '2';
inline constexpr char kTypeDirectory = '5';
inline constexpr char kTypeGnuSparse = 'S';

// A numeric field: octal text (leading and trailing spaces and NULs allowed),
// or, when the first byte has its high bit set, the big-endian number in the
// last 8 bytes. Fails with "numeric field was not a number: <text>".
base::IoResult<std::uint64_t> read_numeric_field(std::span<const std::uint8_t> field);

// The sum the checksum field must hold: every byte of the block, the checksum
// field's own 8 bytes counted as spaces.
std::uint64_t header_checksum(const HeaderBlock& block);

// "ustar\0" + "00".
bool is_ustar(const HeaderBlock& block);
// "ustar " + " \0".
bool is_gnu(const HeaderBlock& block);

// The path as the header gives it: for ustar, prefix "/" name when the prefix
// is not empty, else the name; for other formats the name field up to its
// first NUL. Bytes as stored, not checked for UTF-8.
std::string header_path(const HeaderBlock& block);

struct TarMember {
  HeaderBlock header{};
  std::string path;
  // The member's content length: the expanded size for a sparse member.
  std::uint64_t size = 0;
  char type_flag = kTypeRegular;

  bool is_directory() const { return type_flag == kTypeDirectory; }
  bool is_regular_file() const { return type_flag == kTypeRegular || type_flag == kTypeRegularOld; }
  bool is_sparse() const { return type_flag == kTypeGnuSparse; }
  // Not read unless asked for, so a bad field only fails the callers that need it.
  base::IoResult<std::uint32_t> mode() const;
  base::IoResult<std::int64_t> mtime() const;
};

class TarReader {
 public:
  // Reads `source` from its current position; the source must outlive the reader.
  explicit TarReader(zip::ByteSource& source) : source_(source) {}
  TarReader(const TarReader&) = delete;
  TarReader& operator=(const TarReader&) = delete;

  // Skips what is left of the current member and reads the next header;
  // nullptr at the end marker (one block of zeros; nothing after it is read).
  // The member stays valid until the next call. Errors:
  // - the stream ends before the end marker: UnexpectedEof "unexpected end of file";
  // - "{error} when getting cksum for {path}" and "{error} when getting size for {path}";
  // - Other "archive header checksum mismatch";
  // - a sparse member without a GNU header: "sparse header was not a gnu header",
  //   a sparse map that does not fit its sizes: "invalid sparse map for {path}".
  base::IoResult<const TarMember*> next();

  // Up to `size` bytes of the current member's content, never past its end;
  // 0 at its end, and also when the stream ends early (the next call of
  // next() then fails).
  base::IoResult<std::size_t> read(std::uint8_t* buffer, std::size_t size);
  // Content of the current member not yet read.
  std::uint64_t remaining() const { return remaining_; }
  // What is left of the current member, written to `out`, which is then
  // closed. A stream that ends early leaves the copy short; the next call of
  // next() then fails. It is read 8 KiB at a time, or through `buffer`.
  base::IoResult<void> copy_rest_to(io::File& out);
  base::IoResult<void> copy_rest_to(io::File& out, std::span<std::uint8_t> buffer);

 private:
  struct Region {
    std::uint64_t offset;
    std::uint64_t length;
  };

  // Exactly `size` bytes, or UnexpectedEof.
  base::IoResult<void> read_exact(std::uint8_t* buffer, std::size_t size);
  // Up to `size` bytes of the stored data, never past it; 0 when the stream ends.
  base::IoResult<std::size_t> read_stored(std::uint8_t* buffer, std::size_t size);
  base::IoResult<void> skip_stored_rest();
  base::IoResult<void> read_sparse_map(const HeaderBlock& header);

  zip::ByteSource& source_;
  TarMember member_;
  bool ended_ = false;
  // Bytes of the archive the current member occupies after its header(s),
  // padding included, not yet consumed.
  std::uint64_t stored_left_ = 0;
  // Of those, the member's data bytes (without padding).
  std::uint64_t data_left_ = 0;
  std::uint64_t remaining_ = 0;
  // Sparse members only: the regions in order and the expanded position.
  std::vector<Region> regions_;
  std::size_t region_index_ = 0;
  std::uint64_t position_ = 0;
};

}  // namespace brumo_vpm::tar
