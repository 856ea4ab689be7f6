#pragma once
// Telling which Unity editor an executable is, without starting it: its
// processor architecture from the executable's header, and on Windows its
// version from the "Unity Version" string of its version resource. Linux
// editors carry no version resource; their version is the install folder's
// name (see hub_data.hpp).
//
// The header and resource readers are pure functions on bytes, so the Windows
// formats are checked on every platform.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/io_error.hpp"
#include "core/io/environment_io.hpp"
#include "core/version/unity_version.hpp"

namespace brumo_vpm::unity_hub {

enum class EditorArchitecture { x86_64, arm64, other };

std::string_view to_string(EditorArchitecture architecture);

// The executable of the editor installed in `folder`: "Editor\Unity.exe" on
// Windows, "Editor/Unity" elsewhere.
std::filesystem::path unity_exe_in_folder(const std::filesystem::path& folder);

// How many leading bytes of a PE file the architecture probe reads.
inline constexpr std::size_t kPeHeaderProbeSize = 512;
// How many leading bytes of an ELF file the architecture probe reads.
inline constexpr std::size_t kElfHeaderProbeSize = 20;

// The machine type of a PE file's COFF header, from its first 512 bytes:
// x86_64 or arm64; any other machine is InvalidData "unknown architecture", a
// header that is not there InvalidData "invalid PE header" (or "invalid PE
// header or too big offset" when it would lie beyond the 512 bytes).
base::IoResult<EditorArchitecture> architecture_from_pe_header(std::span<const std::uint8_t> first_bytes);

// The machine of an ELF file's header: e_machine 62 is x86_64, 183 arm64.
base::IoResult<EditorArchitecture> architecture_from_elf_header(std::span<const std::uint8_t> first_bytes);

// The "\StringFileInfo\040904b0\Unity Version" value of a whole PE image's
// version resource, up to its first "_", as a Unity version. InvalidData:
// "not a PE image", "no version resource", "version info not found" (no such
// value), "invalid version" (the text is not a Unity version).
base::IoResult<version::UnityVersion> unity_version_from_pe(std::span<const std::uint8_t> image);

// The probes on a file: the architecture from the first bytes of the
// platform's executable format ("early eof" when the file is shorter), the
// version from the whole file's PE version resource.
base::IoResult<EditorArchitecture> read_unity_exe_architecture(const io::EnvironmentIo& io,
                                                               const std::filesystem::path& exe);
base::IoResult<version::UnityVersion> read_unity_version_resource(const io::EnvironmentIo& io,
                                                                  const std::filesystem::path& exe);

}  // namespace brumo_vpm::unity_hub
