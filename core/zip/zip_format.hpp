#pragma once
// Inside core/zip only: the record signatures, fixed sizes and field values of
// the zip format (APPNOTE), shared by the reader and the writer.

#include <cstdint>

namespace brumo_vpm::zip::format {

inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr std::uint32_t kEndOfCentralDirSignature = 0x06054b50;
inline constexpr std::uint32_t kZip64EndOfCentralDirSignature = 0x06064b50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;

inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kEndOfCentralDirSize = 22;
inline constexpr std::size_t kZip64EndOfCentralDirSize = 56;
inline constexpr std::size_t kZip64LocatorSize = 20;
inline constexpr std::size_t kMaxCommentSize = 0xFFFF;
// After an entry's data when its local header leaves the sizes open: the
// optional signature, the CRC-32 and two 8-byte sizes at most.
inline constexpr std::size_t kMaxDataDescriptorSize = 24;

inline constexpr std::uint16_t kFlagEncrypted = 1u << 0;
inline constexpr std::uint16_t kFlagUtf8 = 1u << 11;

inline constexpr std::uint16_t kExtraZip64 = 0x0001;
inline constexpr std::uint16_t kExtraUnicodePath = 0x7075;

inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflate = 8;
inline constexpr std::uint16_t kMethodDeflate64 = 9;

// The host system in the high byte of "version made by" whose external
// attributes carry a Unix mode in their high 16 bits.
inline constexpr std::uint8_t kHostUnix = 3;

}  // namespace brumo_vpm::zip::format
