#pragma once
// Writing a package archive into a folder. This is where names from a
// downloaded archive become paths, so they are judged by the Windows rules on
// every platform (no drive or share prefix, no root, no ".."; "/" and "\" both
// separate) and only then joined with "/". Nothing lands outside the
// destination: entries are written as plain files and folders only, and a
// symbolic-link entry becomes a file holding its link text.
//
// Entries are decompressed side by side (bounded), but the outcome is the one
// of writing them one after another in central-directory order: the first
// failing entry's error is reported, every entry before it is written, and of
// two entries with the same name the later one wins. Entries after a failing
// one may be written too; the caller removes the destination on failure.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string_view>

#include "base/io_error.hpp"
#include "core/io/environment_io.hpp"
#include "core/zip/zip_reader.hpp"

namespace brumo_vpm::utils {

struct ExtractOptions {
  zip::ZipLimits limits = {};
  // Entries decompressed at once, the calling thread included; 1 writes them
  // one after another on the caller.
  std::size_t max_in_flight = 8;
  // Ends the extraction at the next write of any entry, as Interrupted
  // "Aborted"; what was written stays for the caller to remove.
  std::stop_token stop = {};
};

// Writes every entry below `destination`, a path relative to `io`'s root. The
// destination is created with its first entry; an archive without entries
// creates nothing. Errors: the reader's (ZipArchive), InvalidData "path in zip
// file is not utf8" and "directory traversal detected: <name>" for a name
// that is not text or not safe, and the file access's.
base::IoResult<void> extract_zip(std::unique_ptr<zip::ZipSource> archive, const io::EnvironmentIo& io,
                                 const std::filesystem::path& destination, const ExtractOptions& options = {});
// The same for an archive already open, whose reading has shown it to be one;
// the limits were those it was opened with.
base::IoResult<void> extract_zip(const zip::ZipArchive& archive, const io::EnvironmentIo& io,
                                 const std::filesystem::path& destination, const ExtractOptions& options = {});

// The error of work a stop cut short, Interrupted "Aborted": an extraction's,
// and an installation's that the extraction is part of.
base::IoError aborted_error();

// True when `name`, read as a Windows path, has only normal and "." parts: no
// prefix, no root, no "..". The empty name passes.
bool is_safe_relative_path(std::string_view name);

}  // namespace brumo_vpm::utils
