#include "litedb/file_io/file.hpp"

#include <cerrno>
#include <random>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/log.hpp"

namespace litedb::file_io {
namespace {

constexpr std::string_view kLogTarget = "litedb::file_io";

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

base::IoResult<void> sync_folder(const std::filesystem::path& folder) {
  Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) return std::unexpected(base::IoError::last_os_error("opening folder " + folder.string()));
  if (::fsync(dir.fd) != 0) return std::unexpected(base::IoError::last_os_error("syncing folder " + folder.string()));
  return {};
}

std::string random_suffix() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::uint64_t bits = generator();
  std::string out;
  for (int i = 0; i < 12; ++i) out.push_back(kDigits[(bits >> (4 * i)) & 15]);
  return out;
}

}  // namespace

std::filesystem::path log_file_path(const std::filesystem::path& data_file) {
  std::filesystem::path name = data_file.stem();
  name += "-log";
  name += data_file.extension();
  return data_file.parent_path() / name;
}

base::IoResult<DatabaseFile> read_database_file(const std::filesystem::path& path) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::unexpected(base::IoError::last_os_error("opening " + path.string()));
  std::vector<std::uint8_t> bytes;
  struct stat info {};
  if (::fstat(file.fd, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  std::uint8_t buffer[65536];
  while (true) {
    ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(base::IoError::last_os_error("reading " + path.string()));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }

  std::error_code ignored;
  auto log_path = log_file_path(path);
  auto log_size = std::filesystem::file_size(log_path, ignored);
  if (!ignored && log_size > 0) {
    base::log_warn(kLogTarget,
                   "{} lies beside {} and holds {} bytes of changes that are not in the data file; they are ignored",
                   log_path.string(), path.string(), log_size);
  }

  auto database = DatabaseFile::parse(bytes);
  if (!database) return std::unexpected(database.error().into_io_error());
  return std::move(*database);
}

base::IoResult<void> write_file_durably(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::filesystem::path temp = folder / ("." + path.filename().string() + "." + random_suffix() + ".tmp");
  Fd out{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644)};
  if (out.fd < 0) return std::unexpected(base::IoError::last_os_error("creating " + temp.string()));
  auto failed = [&](base::IoError error) -> base::IoResult<void> {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(error));
  };
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(out.fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(base::IoError::last_os_error("writing " + temp.string()));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(out.fd) != 0) return failed(base::IoError::last_os_error("syncing " + temp.string()));
  int fd = out.fd;
  out.fd = -1;
  if (::close(fd) != 0) return failed(base::IoError::last_os_error("closing " + temp.string()));
  if (auto r = sync_folder(folder); !r) return failed(r.error());
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    return failed(base::IoError::last_os_error("replacing " + path.string()));
  }
  return sync_folder(folder);
}

base::IoResult<void> write_database_file(const std::filesystem::path& path, const DatabaseFile& database) {
  auto image = database.to_bytes();
  if (!image) return std::unexpected(image.error());
  return write_file_durably(path, *image);
}

}  // namespace litedb::file_io
