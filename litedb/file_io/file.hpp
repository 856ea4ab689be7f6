#pragma once
// Reading a data file from disk and writing a new image back whole. The caller
// holds the file's SharedMutex around both.

#include <cstdint>
#include <filesystem>
#include <span>

#include "base/io_error.hpp"
#include "litedb/file_io/model.hpp"

namespace litedb::file_io {

// The log file another engine keeps beside a data file: the data file's name
// with "-log" before the extension ("diz.liteDb" -> "diz-log.liteDb").
std::filesystem::path log_file_path(const std::filesystem::path& data_file);

// The largest data file read, far beyond any project list: ten thousand
// projects take about 20 MiB.
inline constexpr std::uint64_t kMaxDatabaseFileSize = std::uint64_t{1} << 30;

// Reads and parses the whole file. A missing file is NotFound; a file larger
// than kMaxDatabaseFileSize, not a whole number of pages, or that does not
// parse is InvalidData (the last with the FileError's text). A non-empty log file
// beside it holds changes this engine cannot see, so it is named in a warning.
base::IoResult<DatabaseFile> read_database_file(const std::filesystem::path& path);

// to_bytes followed by base::write_file_durably (a new file gets the umask's
// mode, a replaced one keeps its own); nothing is written when the model cannot
// be written. On failure the old file stays and no temporary file is left.
base::IoResult<void> write_database_file(const std::filesystem::path& path, const DatabaseFile& database);

}  // namespace litedb::file_io
