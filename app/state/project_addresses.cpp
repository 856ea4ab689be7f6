/*
 * Gives each path a random name and maps it back, keeping the two maps and the age queue in step
 * under one mutex; a failed random draw returns before any of them changes.
 */
#include "app/state/project_addresses.hpp"

#include <array>
#include <cstdint>

#include "base/hex.hpp"
#include "base/random.hpp"

namespace quelb::state {

base::IoResult<std::string> ProjectAddresses::name_of(std::string_view path) {
  std::lock_guard lock(mutex_);
  if (auto found = name_by_path_.find(std::string(path)); found != name_by_path_.end()) return found->second;
  std::string name;
  do {
    std::array<std::uint8_t, 16> bytes{};
    if (auto filled = base::fill_random(bytes); !filled) return std::unexpected(std::move(filled.error()));
    name = base::to_hex(bytes);
  } while (path_by_name_.contains(name));
  // At 4096 names the front one goes, so the count stays at 4096. Asking for a known path again
  // does not renew its place. Its path is read through `oldest`, so that entry is erased second.
  if (names_.size() == kKept) {
    auto oldest = path_by_name_.find(names_.front());
    name_by_path_.erase(oldest->second);
    path_by_name_.erase(oldest);
    names_.pop_front();
  }
  name_by_path_.emplace(path, name);
  path_by_name_.emplace(name, path);
  names_.push_back(name);
  return name;
}

std::optional<std::string> ProjectAddresses::path_named(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto found = path_by_name_.find(std::string(name));
  if (found == path_by_name_.end()) return std::nullopt;
  return found->second;
}

}  // namespace quelb::state
