#include "core/utils/leftover_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <utility>

#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/unique_fd.hpp"
#include "core/io/writer_lock.hpp"

namespace brumo_vpm::utils {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "brumo_vpm::utils::leftover_files";

using FileId = std::pair<dev_t, ino_t>;

bool is_number(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Every regular file that a process of this user other than this one has
// open. Processes of other users cannot be looked into and are passed over.
std::set<FileId> files_open_elsewhere() {
  std::set<FileId> open;
  const std::string self = std::to_string(::getpid());
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return open;
  while (const dirent* process = ::readdir(processes)) {
    const std::string_view pid = process->d_name;
    if (!is_number(pid) || pid == self) continue;
    const std::string fd_folder = "/proc/" + std::string(pid) + "/fd";
    DIR* descriptors = ::opendir(fd_folder.c_str());
    if (descriptors == nullptr) continue;
    while (const dirent* descriptor = ::readdir(descriptors)) {
      if (!is_number(descriptor->d_name)) continue;
      struct stat target = {};
      // Follows the descriptor's link to the open file, removed or not.
      if (::stat((fd_folder + "/" + descriptor->d_name).c_str(), &target) == 0 && S_ISREG(target.st_mode)) {
        open.emplace(target.st_dev, target.st_ino);
      }
    }
    ::closedir(descriptors);
  }
  ::closedir(processes);
  return open;
}

}  // namespace

std::vector<std::string> remove_leftover_files(const io::EnvironmentIo& io, const fs::path& folder,
                                               const std::function<bool(std::string_view name)>& is_leftover_name,
                                               std::stop_token stop) {
  std::vector<std::string> removed;
  auto listing = io.read_dir(folder);
  if (!listing) return removed;
  // Looked up once, and only when some file gets that far.
  std::optional<std::set<FileId>> open_elsewhere;
  while (auto next = (*listing)->next()) {
    if (stop.stop_requested()) break;
    if (!*next) break;
    const std::string& name = (*next)->file_name();
    if (!is_leftover_name(name)) continue;
    auto type = (*next)->file_type();
    if (!type || !type->is_file) continue;
    auto path = io.resolve(folder / name);
    if (!path) continue;

    base::UniqueFd fd(::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) continue;
    struct stat opened = {};
    if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) continue;
    auto unheld = io::try_sweeper_lock(fd.get(), *path);
    if (!unheld || !*unheld) continue;
    if (!open_elsewhere) open_elsewhere = files_open_elsewhere();
    if (open_elsewhere->contains({opened.st_dev, opened.st_ino})) continue;
    struct stat named = {};
    if (::lstat(path->c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) continue;
    if (auto gone = io.remove_file(folder / name); !gone) {
      base::log_warn(kLogTarget, "could not remove {}, left by a run that ended early: {}",
                     base::paths::to_utf8_lossy(*path), gone.error().message());
      continue;
    }
    base::log_info(kLogTarget, "removed {}, left by a run that ended early", base::paths::to_utf8_lossy(*path));
    removed.push_back(name);
  }
  return removed;
}

}  // namespace brumo_vpm::utils
