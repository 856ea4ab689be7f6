/*
 * Checks how a Unity editor's CPU architecture and version are read from the raw bytes of its
 * executable, in PE and in ELF form. Table tests feed fixture files or hand-built buffers to the
 * byte-level functions and compare the answers as text through `outcome`, so a success and an
 * error fit in the same expected column. The last test goes through the IO layer instead, with
 * fixture bytes copied into a temporary folder.
 */
#include "core/unity_hub/editor_probe.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/little_endian.hpp"
#include "base/testing/temp_dir.hpp"

namespace brumo_vpm::unity_hub {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> fixture(std::string_view name) {
  std::string bytes = base::testing::TempDir::read_file(fs::path(QUELB_UNITY_HUB_FIXTURES) / name);
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// 512 bytes with the PE signature at `offset` (when it fits) and `machine` after it.
std::vector<std::uint8_t> pe_header(std::uint32_t offset, std::uint16_t machine = 0x8664) {
  std::vector<std::uint8_t> bytes(512, 0);
  // A PE file's DOS header stores the position of the PE signature as a 32-bit little-endian value
  // at byte 60.
  base::le::store_u32(bytes.data() + 60, offset);
  // Six bytes are the four of the signature plus the two of the machine field. Offset 488 still
  // fits (488 + 6 = 494), so the table's error for it comes from the probe's own limit, not from a
  // missing signature.
  if (offset + 6 <= bytes.size()) {
    bytes[offset] = 'P';
    bytes[offset + 1] = 'E';
    base::le::store_u16(bytes.data() + offset + 4, machine);
  }
  return bytes;
}

// The outcome as text: the architecture, or the error's message.
template <class T>
std::string outcome(const base::IoResult<T>& result) {
  if (!result) return "error: " + result.error().message();
  // `if constexpr` drops the branch that does not apply, since the architecture has a free
  // `to_string` and the version a member one.
  if constexpr (std::is_same_v<T, EditorArchitecture>) {
    return std::string(to_string(*result));
  } else {
    return result->to_string();
  }
}

TEST(EditorProbe, ArchitectureFromPeHeaders) {
  struct Row {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string expected;
  };
  // The offset 2^32 - 16 guards the bounds check: adding, say, 24 to it in 32 bits would wrap
  // round to 8 and look valid.
  const Row rows[] = {
      {"x64.exe", fixture("pe/x64.exe"), "x86_64"},
      {"arm64.exe", fixture("pe/arm64.exe"), "arm64"},
      {"32-bit x86", fixture("pe/x86.exe"), "error: unknown architecture"},
      {"signature at 487", pe_header(487), "x86_64"},
      {"signature at 488", pe_header(488), "error: invalid PE header or too big offset"},
      {"offset 2^32 - 16", pe_header(0xFFFFFFF0u), "error: invalid PE header or too big offset"},
      {"no signature", std::vector<std::uint8_t>(512, 0), "error: invalid PE header"},
      {"ELF file",
       [] {
         auto b = fixture("elf/x86_64.o");
         // Exactly 512 bytes, because one byte less is answered with "early eof" before the
         // content matters.
         b.resize(512);
         return b;
       }(),
       "error: invalid PE header or too big offset"},
      {"511 bytes", std::vector<std::uint8_t>(511, 0), "error: early eof"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(outcome(architecture_from_pe_header(row.bytes)), row.expected);
  }
}

TEST(EditorProbe, ArchitectureFromElfHeaders) {
  // Byte 5 set to 2 marks the header as big-endian, and the machine field is bytes 18 and 19. Read
  // in that order it is 62, which is x86-64; read as little-endian it would be 15872.
  std::vector<std::uint8_t> big_endian(20, 0);
  big_endian[0] = 0x7f, big_endian[1] = 'E', big_endian[2] = 'L', big_endian[3] = 'F';
  big_endian[4] = 2, big_endian[5] = 2, big_endian[19] = 62;
  struct Row {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string expected;
  };
  const Row rows[] = {
      {"x86_64", fixture("elf/x86_64.o"), "x86_64"},
      {"aarch64", fixture("elf/aarch64.o"), "arm64"},
      {"i386", fixture("elf/i386.o"), "error: unknown architecture"},
      {"big-endian x86_64 field", big_endian, "x86_64"},
      {"PE file", fixture("pe/x64.exe"), "error: invalid ELF header"},
      {"19 bytes", std::vector<std::uint8_t>(19, 0x7f), "error: early eof"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(outcome(architecture_from_elf_header(row.bytes)), row.expected);
  }
}

TEST(EditorProbe, UnityVersionFromPeVersionResource) {
  struct Row {
    std::string file;
    std::string expected;
  };
  const Row rows[] = {
      {"pe/x64.exe", "2022.3.22f1"},
      {"pe/arm64.exe", "2022.3.22f1"},
      {"pe/china.exe", "2019.4.31f1c1"},
      {"pe/no-resource.exe", "error: no version resource"},
      {"pe/german-only.exe", "error: version info not found"},
      {"pe/no-unity-value.exe", "error: version info not found"},
      {"pe/revision-only.exe", "error: invalid version"},
      // The value's length counts its terminating NUL, which stays in the text.
      {"pe/without-revision.exe", "error: invalid version"},
      {"elf/x86_64.o", "error: not a PE image"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    EXPECT_EQ(outcome(unity_version_from_pe(fixture(row.file))), row.expected);
  }
}

TEST(EditorProbe, TruncatedPeImagesGiveTheVersionOrAnError) {
  auto whole = fixture("pe/x64.exe");
  // An odd step makes the cuts fall at changing positions within 2-byte and 4-byte fields.
  for (std::size_t size = 0; size < whole.size(); size += 7) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    std::string got = outcome(unity_version_from_pe(cut));
    // A cut behind the version resource may still give the version, so both outcomes pass; a
    // different version does not.
    EXPECT_TRUE(got == "2022.3.22f1" || got.starts_with("error: ")) << got;
  }
}

TEST(EditorProbe, ProbesReadFiles) {
  base::testing::TempDir dir;
  io::DefaultEnvironmentIo io(dir.path());
  auto elf = fixture("elf/aarch64.o");
  dir.write("Unity", std::string(elf.begin(), elf.end()));
  dir.write("short", std::string(10, 'x'));
  auto pe = fixture("pe/china.exe");
  dir.write("Unity.exe", std::string(pe.begin(), pe.end()));

#ifndef _WIN32
  EXPECT_EQ(outcome(read_unity_exe_architecture(io, dir / "Unity")), "arm64");
#endif
  // Ten bytes are too few for either header, so this error is expected on each platform.
  EXPECT_EQ(outcome(read_unity_exe_architecture(io, dir / "short")), "error: early eof");
  auto missing = read_unity_exe_architecture(io, dir / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), base::IoErrorKind::NotFound);
  EXPECT_EQ(outcome(read_unity_version_resource(io, dir / "Unity.exe")), "2019.4.31f1c1");
}

}  // namespace
}  // namespace brumo_vpm::unity_hub
