/*
 * Moves a database between disk and memory as one whole image. Reading gathers the bytes under a
 * size limit, checks that they make whole pages, warns about a non-empty log beside the file and
 * only then parses. Writing builds the complete image before the disk is touched. Failed system
 * calls and parse errors both reach the caller as an IoError.
 */
#include "litedb/file_io/file.hpp"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/durable_file.hpp"
#include "base/log.hpp"
#include "litedb/file_io/detail/page.hpp"

namespace litedb::file_io {
namespace {

constexpr std::string_view kLogTarget = "litedb::file_io";

struct Fd {
  // -1 stands for no descriptor, so a failed open leaves nothing to close, and the reader's early
  // returns need no cleanup of their own.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::filesystem::path log_file_path(const std::filesystem::path& data_file) {
  // Only the last extension is split off: "a.b.db" gives "a.b-log.db", and "data" gives
  // "data-log".
  std::filesystem::path name = data_file.stem();
  name += "-log";
  name += data_file.extension();
  return data_file.parent_path() / name;
}

base::IoResult<DatabaseFile> read_database_file(const std::filesystem::path& path) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::unexpected(base::IoError::last_os_error("opening " + path.string()));
  auto too_large = [&](std::uint64_t size) {
    return base::io_error(base::IoErrorKind::InvalidData,
                          fmt::format("{} holds {} bytes, more than the {} bytes of the largest database read",
                                      path.string(), size, kMaxDatabaseFileSize));
  };
  auto not_pages = [&](std::uint64_t size) {
    return base::io_error(
        base::IoErrorKind::InvalidData,
        fmt::format("{} holds {} bytes, not a whole number of {}-byte pages", path.string(), size, PAGE_SIZE));
  };
  // The size is checked before anything is reserved or read: a sparse file can
  // claim a terabyte it does not hold.
  struct stat info{};
  if (::fstat(file.fd, &info) != 0) return std::unexpected(base::IoError::last_os_error("reading " + path.string()));
  // Only a regular file's st_size is its length. For a pipe or device both size checks wait for
  // the read loop and the test after it.
  const bool regular = S_ISREG(info.st_mode);
  if (regular) {
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > kMaxDatabaseFileSize) return too_large(size);
    if (size % PAGE_SIZE != 0) return not_pages(size);
  }
  std::vector<std::uint8_t> bytes;
  if (regular) bytes.reserve(static_cast<std::size_t>(info.st_size));
  std::uint8_t buffer[65536];
  while (true) {
    ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0) {
      // The signal came before any byte was delivered, so reading again loses nothing.
      if (errno == EINTR) continue;
      return std::unexpected(base::IoError::last_os_error("reading " + path.string()));
    }
    if (n == 0) break;
    // The file may grow while it is read, or be no regular file at all.
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxDatabaseFileSize) {
      return too_large(bytes.size() + static_cast<std::size_t>(n));
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  // Repeated on what was really read, since the length may have changed after fstat.
  if (bytes.size() % PAGE_SIZE != 0) return not_pages(bytes.size());

  std::error_code ignored;
  auto log_path = log_file_path(path);
  auto log_size = std::filesystem::file_size(log_path, ignored);
  // A missing log sets the error code, as does one that cannot be queried; either way reading goes
  // on without a warning.
  if (!ignored && log_size > 0) {
    base::log_warn(kLogTarget,
                   "{} lies beside {} and holds {} bytes of changes that are not in the data file; they are ignored",
                   log_path.string(), path.string(), log_size);
  }

  auto database = DatabaseFile::parse(bytes);
  if (!database) return std::unexpected(database.error().into_io_error());
  return std::move(*database);
}

base::IoResult<void> write_database_file(const std::filesystem::path& path, const DatabaseFile& database) {
  auto image = database.to_bytes();
  if (!image) return std::unexpected(image.error());
  return base::write_file_durably(path, *image, base::FileSecrecy::Ordinary);
}

}  // namespace litedb::file_io
