/*
 * Learns an editor's architecture and Unity version from the bytes of its executable, without
 * running it. The architecture needs only a fixed-size prefix, in PE or ELF form depending on the
 * platform this is built for. The version needs the whole file: the PE headers give a section map,
 * the map turns memory addresses into file offsets, the resource tree leads to the version
 * resource, and nested blocks inside it lead to the string. Every offset comes from the file
 * itself, so each step checks its range before reading and reports a mismatch as an error or an
 * empty optional.
 */
#include "core/unity_hub/editor_probe.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/little_endian.hpp"
#include "base/unicode.hpp"
#include "core/utils/file_utils.hpp"

namespace brumo_vpm::unity_hub {
namespace {

using base::IoErrorKind;

std::unexpected<base::IoError> invalid_data(std::string message) {
  return base::io_error(IoErrorKind::InvalidData, std::move(message));
}

// Bounds-checked little-endian reads over an image; offsets are 64-bit so sums
// of 32-bit fields cannot wrap.
class Image {
 public:
  explicit Image(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool has(std::uint64_t offset, std::uint64_t size) const {
    // Compares before subtracting, so nothing can wrap. With 100 bytes, offset 90 and size 20, the
    // second test is 20 <= 10 and fails.
    return offset <= bytes_.size() && size <= bytes_.size() - offset;
  }
  // The loads do no checking of their own. A caller must first cover the range with has(), with
  // file_offset() or with the limit of an enclosing block.
  std::uint16_t u16(std::uint64_t offset) const { return base::le::load_u16(bytes_.data() + offset); }
  std::uint32_t u32(std::uint64_t offset) const { return base::le::load_u32(bytes_.data() + offset); }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
};

constexpr std::uint32_t kPeSignature = 0x4550;  // "PE\0\0"
constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kMachineArm64 = 0xAA64;
constexpr std::uint32_t kResourceTypeVersion = 16;
constexpr std::uint32_t kVersionInfoId = 1;
// In a resource directory entry this bit has two uses: in the name field it marks a string name
// instead of a number, and in the data field it marks an offset to another directory instead of to
// a data entry.
constexpr std::uint32_t kSubdirectoryFlag = 0x80000000u;

struct Section {
  std::uint32_t virtual_address;
  std::uint32_t virtual_size;
  std::uint32_t raw_size;
  std::uint32_t raw_offset;
};

// The parts of a PE image the version resource lookup needs.
struct PeLayout {
  std::vector<Section> sections;
  std::uint32_t resource_rva = 0;

  // Where the bytes of `rva` lie in the file, when `size` of them are there.
  std::optional<std::uint64_t> file_offset(const Image& image, std::uint64_t rva, std::uint64_t size) const {
    for (const auto& section : sections) {
      std::uint64_t start = section.virtual_address;
      // The size in memory and the size in the file can differ, so the larger decides whether the
      // address belongs to this section. An address past the raw bytes belongs to it but has
      // nothing in the file. With address 0x1000, virtual size 0x300 and 0x200 raw bytes at 0x400,
      // rva 0x1080 maps to 0x480, while 0x1250 gives nothing.
      std::uint64_t extent = std::max(section.virtual_size, section.raw_size);
      if (rva < start || rva - start >= extent) continue;
      std::uint64_t within = rva - start;
      if (within > section.raw_size || size > section.raw_size - within) return std::nullopt;
      std::uint64_t offset = section.raw_offset + within;
      if (!image.has(offset, size)) return std::nullopt;
      return offset;
    }
    return std::nullopt;
  }
};

// Collects the section table and the address of the resource directory. An image without resources
// is still valid here and keeps resource_rva at 0, which find_version_resource takes as "none".
base::IoResult<PeLayout> read_pe_layout(const Image& image) {
  auto not_pe = [] { return invalid_data("not a PE image"); };
  if (!image.has(0, 64)) return not_pe();
  // The 64-byte DOS header stores the offset of the PE signature at byte 60. The 24 bytes checked
  // next are the 4-byte signature and the 20-byte COFF header.
  std::uint64_t pe = image.u32(60);
  if (!image.has(pe, 24) || image.u32(pe) != kPeSignature) return not_pe();
  std::uint64_t coff = pe + 4;
  std::uint16_t section_count = image.u16(coff + 2);
  std::uint16_t optional_size = image.u16(coff + 16);
  std::uint64_t optional = coff + 20;
  if (!image.has(optional, optional_size) || optional_size < 2) return not_pe();

  std::uint64_t directories = 0;
  std::uint64_t directory_count_at = 0;
  // The two forms of the optional header differ in the width of some fields, which moves the data
  // directories 16 bytes further on in PE32+.
  switch (image.u16(optional)) {
    case 0x10b:  // PE32
      directory_count_at = optional + 92;
      directories = optional + 96;
      break;
    case 0x20b:  // PE32+
      directory_count_at = optional + 108;
      directories = optional + 112;
      break;
    default: return not_pe();
  }
  PeLayout layout;
  // The resource table is the third data directory.
  std::uint64_t resource_entry = directories + 2 * 8;
  // The order matters: the count is read only once it is known to lie inside the optional header,
  // and the entry only if the count includes it.
  if (directory_count_at + 4 <= optional + optional_size && image.u32(directory_count_at) > 2 &&
      resource_entry + 8 <= optional + optional_size) {
    layout.resource_rva = image.u32(resource_entry);
  }

  // The section table starts where the optional header ends by its declared size, not after the
  // last directory. Each entry takes 40 bytes.
  std::uint64_t table = optional + optional_size;
  if (!image.has(table, std::uint64_t{section_count} * 40)) return not_pe();
  for (std::uint16_t i = 0; i < section_count; ++i) {
    std::uint64_t at = table + std::uint64_t{i} * 40;
    layout.sections.push_back(Section{image.u32(at + 12), image.u32(at + 8), image.u32(at + 16), image.u32(at + 20)});
  }
  return layout;
}

// The data of the resource: type RT_VERSION, id 1, the first language.
std::optional<std::pair<std::uint64_t, std::uint32_t>> find_version_resource(const Image& image,
                                                                             const PeLayout& layout) {
  // The tree is walked in exactly three steps: type, id, language. Since there is no open-ended
  // descent, directories that point back at each other cannot cause an endless loop.
  if (layout.resource_rva == 0) return std::nullopt;
  auto root = layout.file_offset(image, layout.resource_rva, 16);
  if (!root) return std::nullopt;

  // The OffsetToData field of the entry `id` (or of the first entry when id is
  // empty) in the directory at `directory` (relative to the root).
  auto entry = [&](std::uint64_t directory, std::optional<std::uint32_t> id) -> std::optional<std::uint32_t> {
    auto at = layout.file_offset(image, std::uint64_t{layout.resource_rva} + directory, 16);
    if (!at) return std::nullopt;
    // Entries with string names come first, then those with numbers, 8 bytes each after the
    // 16-byte directory header. One named and two numbered entries need 24 bytes.
    std::uint64_t named = image.u16(*at + 12);
    std::uint64_t count = named + image.u16(*at + 14);
    auto entries = layout.file_offset(image, std::uint64_t{layout.resource_rva} + directory + 16, count * 8);
    if (!entries) return std::nullopt;
    for (std::uint64_t i = 0; i < count; ++i) {
      std::uint32_t name = image.u32(*entries + i * 8);
      std::uint32_t data = image.u32(*entries + i * 8 + 4);
      // An empty id accepts the first entry of either kind; otherwise string names are skipped.
      if (!id || ((name & kSubdirectoryFlag) == 0 && name == *id)) return data;
    }
    return std::nullopt;
  };

  auto types = entry(0, kResourceTypeVersion);
  // The first two levels must lead to another directory. The language level must not, because its
  // entry points at the data entry.
  if (!types || (*types & kSubdirectoryFlag) == 0) return std::nullopt;
  auto names = entry(*types & ~kSubdirectoryFlag, kVersionInfoId);
  if (!names || (*names & kSubdirectoryFlag) == 0) return std::nullopt;
  auto language = entry(*names & ~kSubdirectoryFlag, std::nullopt);
  if (!language || (*language & kSubdirectoryFlag) != 0) return std::nullopt;
  auto data_entry = layout.file_offset(image, std::uint64_t{layout.resource_rva} + *language, 16);
  if (!data_entry) return std::nullopt;
  // Offsets inside the tree are relative to the resource root, but the data entry holds an address
  // relative to the image. It is therefore mapped without adding resource_rva.
  std::uint32_t data_rva = image.u32(*data_entry);
  std::uint32_t data_size = image.u32(*data_entry + 4);
  auto data = layout.file_offset(image, data_rva, data_size);
  if (!data) return std::nullopt;
  return std::pair{*data, data_size};
}

// One block of a version resource: wLength, wValueLength, wType, a UTF-16 key
// and its value, then child blocks, each aligned to 4 bytes from the start of
// the resource.
struct Block {
  std::uint64_t start;
  std::uint64_t end;
  std::uint16_t value_length;
  std::u16string key;
  std::uint64_t value;     // offset of the value
  std::uint64_t children;  // offset of the first child
};

// Rounds the distance from `base`, not the offset itself, since the resource may start at any file
// offset. For base 0x102 and offset 0x109 the distance 7 becomes 8, giving 0x10A. The offset must
// not be below the base.
std::uint64_t align4(std::uint64_t base, std::uint64_t offset) {
  return base + ((offset - base + 3) & ~std::uint64_t{3});
}

// Reads one block that must lie wholly between `start` and `limit`, both file offsets. The value
// and child offsets are clamped to the block's end, so a block with nothing after its key has both
// equal to `end`.
std::optional<Block> read_block(const Image& image, std::uint64_t base, std::uint64_t start, std::uint64_t limit) {
  if (start + 6 > limit) return std::nullopt;
  std::uint16_t length = image.u16(start);
  // The minimum of 6 also guarantees that find_child moves forward; a zero length would keep it on
  // the same block.
  if (length < 6 || start + length > limit) return std::nullopt;
  Block block{start, start + length, image.u16(start + 2), {}, 0, 0};
  std::uint16_t type = image.u16(start + 4);
  std::uint64_t at = start + 6;
  for (;; at += 2) {
    // A key without a terminating NUL inside the block makes the block invalid.
    if (at + 2 > block.end) return std::nullopt;
    char16_t c = image.u16(at);
    if (c == 0) break;
    block.key.push_back(c);
  }
  block.value = std::min(align4(base, at + 2), block.end);
  // Text values give their length in UTF-16 units and binary values in bytes, so a text length of
  // 12 means 24 bytes.
  std::uint64_t value_bytes = type == 1 ? std::uint64_t{block.value_length} * 2 : block.value_length;
  block.children = std::min(align4(base, std::min(block.value + value_bytes, block.end)), block.end);
  return block;
}

// Ignores case for ASCII letters only, so "040904B0" matches "040904b0". Other characters must be
// equal.
bool key_matches(std::u16string_view key, std::string_view wanted) {
  if (key.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char16_t a = key[i];
    char16_t b = static_cast<unsigned char>(wanted[i]);
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a - u'A' + u'a');
    if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b - u'A' + u'a');
    if (a != b) return false;
  }
  return true;
}

// Returns the first child with the key. A malformed child ends the search, because without its
// length the next sibling cannot be located.
std::optional<Block> find_child(const Image& image, std::uint64_t base, const Block& parent, std::string_view key) {
  std::uint64_t at = parent.children;
  while (at < parent.end) {
    auto child = read_block(image, base, at, parent.end);
    if (!child) return std::nullopt;
    if (key_matches(child->key, key)) return child;
    // Siblings start on aligned offsets. Rounding may step past the parent's end, which simply
    // ends the loop.
    at = align4(base, child->end);
  }
  return std::nullopt;
}

}  // namespace

std::string_view to_string(EditorArchitecture architecture) {
  switch (architecture) {
    case EditorArchitecture::x86_64: return "x86_64";
    case EditorArchitecture::arm64: return "arm64";
    case EditorArchitecture::other: break;
  }
  return "other";
}

std::filesystem::path unity_exe_in_folder(const std::filesystem::path& folder) {
#ifdef _WIN32
  return folder / "Editor" / "Unity.exe";
#else
  return folder / "Editor" / "Unity";
#endif
}

base::IoResult<EditorArchitecture> architecture_from_pe_header(std::span<const std::uint8_t> first_bytes) {
  if (first_bytes.size() < kPeHeaderProbeSize) {
    return base::io_error(IoErrorKind::UnexpectedEof, "early eof");
  }
  // Narrowed to the probe size, so the answer is the same whether the caller passes just the
  // prefix or more of the file.
  Image image(first_bytes.first(kPeHeaderProbeSize));
  std::uint64_t pe = image.u32(60);
  // The signature and COFF header must end before the last probed byte. The sum is 64-bit, so a
  // huge stored offset is rejected here and does not wrap.
  if (pe + 24 >= kPeHeaderProbeSize) return invalid_data("invalid PE header or too big offset");
  if (image.u32(pe) != kPeSignature) return invalid_data("invalid PE header");
  switch (image.u16(pe + 4)) {
    case kMachineAmd64: return EditorArchitecture::x86_64;
    case kMachineArm64: return EditorArchitecture::arm64;
    default: return invalid_data("unknown architecture");
  }
}

base::IoResult<EditorArchitecture> architecture_from_elf_header(std::span<const std::uint8_t> first_bytes) {
  if (first_bytes.size() < kElfHeaderProbeSize) {
    return base::io_error(IoErrorKind::UnexpectedEof, "early eof");
  }
  static constexpr std::array<std::uint8_t, 4> kMagic = {0x7f, 'E', 'L', 'F'};
  if (!std::equal(kMagic.begin(), kMagic.end(), first_bytes.begin())) return invalid_data("invalid ELF header");
  std::uint16_t machine = 0;
  // Byte 5 states the byte order of the header's fields, and the machine number at bytes 18 and 19
  // has to be read accordingly: 3E 00 in little-endian and 00 3E in big-endian both mean 62.
  switch (first_bytes[5]) {
    case 1:  // little-endian
      machine = base::le::load_u16(first_bytes.data() + 18);
      break;
    case 2:  // big-endian
      machine = static_cast<std::uint16_t>((first_bytes[18] << 8) | first_bytes[19]);
      break;
    default: return invalid_data("invalid ELF header");
  }
  switch (machine) {
    case 62: return EditorArchitecture::x86_64;
    case 183: return EditorArchitecture::arm64;
    default: return invalid_data("unknown architecture");
  }
}

base::IoResult<version::UnityVersion> unity_version_from_pe(std::span<const std::uint8_t> bytes) {
  Image image(bytes);
  auto layout = read_pe_layout(image);
  if (!layout) return std::unexpected(layout.error());
  auto resource = find_version_resource(image, *layout);
  if (!resource) return invalid_data("no version resource");
  auto [base, size] = *resource;

  auto not_found = [] { return invalid_data("version info not found"); };
  // The resource's own size is the limit for the root block, and each child is in turn limited by
  // its parent.
  auto block = read_block(image, base, base, base + size);
  if (!block) return not_found();
  // Descends one level per key: the string information, its table for one language and code page,
  // then the string itself. Only this one table is tried.
  for (std::string_view key : {"StringFileInfo", "040904b0", "Unity Version"}) {
    block = find_child(image, base, *block, key);
    if (!block) return not_found();
  }
  // The length counts UTF-16 units and may include a terminating NUL, which then
  // stays part of the text; a value cut short by its block ends there.
  std::u16string units;
  for (std::uint64_t i = 0; i < block->value_length && block->value + 2 * i + 2 <= block->end; ++i) {
    units.push_back(static_cast<char16_t>(image.u16(block->value + 2 * i)));
  }
  std::string text = base::unicode::utf16_to_utf8(units);
  // Keeps what precedes the first underscore, so "2022.3.6f1_abc" is parsed as "2022.3.6f1".
  // Without an underscore the whole text is parsed.
  auto parsed = version::UnityVersion::parse(std::string_view(text).substr(0, text.find('_')));
  if (!parsed) return invalid_data("invalid version");
  return *parsed;
}

namespace {

// Exactly the first `size` bytes, or "early eof".
base::IoResult<std::vector<std::uint8_t>> read_prefix(const io::EnvironmentIo& io, const std::filesystem::path& path,
                                                      std::size_t size) {
  auto file = io.open(path);
  if (!file) return std::unexpected(file.error());
  std::vector<std::uint8_t> bytes(size);
  std::size_t filled = 0;
  // A read may return fewer bytes than asked for, so it is repeated until the prefix is full. Zero
  // before that means the file is too short.
  while (filled < size) {
    auto n = (*file)->read(reinterpret_cast<char*>(bytes.data()) + filled, size - filled);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return base::io_error(IoErrorKind::UnexpectedEof, "early eof");
    filled += *n;
  }
  return bytes;
}

}  // namespace

// Reads only the prefix, so the size of the executable does not matter. The header format is fixed
// at compile time, and a file of the other format is reported as an invalid header.
base::IoResult<EditorArchitecture> read_unity_exe_architecture(const io::EnvironmentIo& io,
                                                               const std::filesystem::path& exe) {
#ifdef _WIN32
  auto bytes = read_prefix(io, exe, kPeHeaderProbeSize);
  if (!bytes) return std::unexpected(bytes.error());
  return architecture_from_pe_header(*bytes);
#else
  auto bytes = read_prefix(io, exe, kElfHeaderProbeSize);
  if (!bytes) return std::unexpected(bytes.error());
  return architecture_from_elf_header(*bytes);
#endif
}

base::IoResult<version::UnityVersion> read_unity_version_resource(const io::EnvironmentIo& io,
                                                                  const std::filesystem::path& exe) {
  auto file = io.open(exe);
  if (!file) return std::unexpected(file.error());
  // The whole file is loaded because the resource section may lie anywhere in it. The bytes stay
  // owned here while the parser works on a view of them.
  auto bytes = utils::read_to_end(**file);
  if (!bytes) return std::unexpected(bytes.error());
  return unity_version_from_pe(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

}  // namespace brumo_vpm::unity_hub
