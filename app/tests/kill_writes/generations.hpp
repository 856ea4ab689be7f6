#pragma once
// The files the kill test writes, as numbered generations. Every generation
// repeats its number in many places of each file, so a file that mixes two
// writes, or stops short, never reads as a generation.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/io_error.hpp"

namespace quelb::kill_writes {

// The data folder's settings.json and its backup copy, written by one
// Settings::save; a project's Packages/vpm-manifest.json; a LiteDB file.
enum class WrittenFile { Settings, SettingsBackup, Manifest, Database };
inline constexpr WrittenFile kWrittenFiles[] = {WrittenFile::Settings, WrittenFile::SettingsBackup,
                                                WrittenFile::Manifest, WrittenFile::Database};
std::string_view to_string(WrittenFile file);

struct Folders {
  std::filesystem::path data;     // settings.json, brumo/diz-settings-backup.json, kill.liteDb
  std::filesystem::path project;  // Packages/vpm-manifest.json
};

// Writes generation `g` through the program's own save paths: the settings
// save (both files), the manifest save, the LiteDB file write.
base::IoResult<void> write_settings(const Folders& folders, std::uint64_t g);
base::IoResult<void> write_manifest(const Folders& folders, std::uint64_t g);
base::IoResult<void> write_database(const Folders& folders, std::uint64_t g);

// Reads one file back through the program's own readers: its generation, or
// an error when it does not read or is not one whole generation. A missing
// file is an error too: every file exists from generation 0 on.
base::IoResult<std::uint64_t> read_generation(const Folders& folders, WrittenFile file);

}  // namespace quelb::kill_writes
