#pragma once
// ProjectAddresses: the names by which the address of a project's page tells
// which project it shows. A tab keeps its address when the browser restores
// it, and then asks whoever holds the port for it: once this program has
// ended that may be anyone, who also reads the tab's storage and its secret.
// So an address holds nothing made from the project's path, not even a keyed
// digest, which with the secret beside it would tell a guessed path right from
// wrong: each path a page asks for gets 128 random bits, which this run keeps
// and alone maps back. A restored tab whose program has gone finds no project
// under its address and goes back to the project list.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/io_error.hpp"

namespace quelb::state {

class ProjectAddresses {
 public:
  // Names kept at most; beyond them the oldest is forgotten, and its page
  // goes back to the list as after a restart.
  static constexpr std::size_t kKept = 4096;

  ProjectAddresses() = default;
  ProjectAddresses(const ProjectAddresses&) = delete;
  ProjectAddresses& operator=(const ProjectAddresses&) = delete;

  // The name of `path` (the text as the page sent it): the one given before
  // while it is kept, else a new one, 32 lower-case hexadecimal digits. Fails
  // only when the system's generator cannot deliver.
  base::IoResult<std::string> name_of(std::string_view path);
  // The path named `name` in this run, or nothing.
  std::optional<std::string> path_named(std::string_view name) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::string> name_by_path_;
  std::unordered_map<std::string, std::string> path_by_name_;
  std::deque<std::string> names_;  // oldest first
};

}  // namespace quelb::state
