#pragma once
// A folder's whole content as one comparable value, for tests that check what
// an operation wrote and that it wrote nothing else.

#include <filesystem>
#include <map>
#include <string>

#include "base/testing/temp_dir.hpp"

namespace base::testing {

// Every entry below `root` by its "/"-separated path: a file's content, "<dir>"
// for a folder, "<link>" for a symbolic link (not followed), "<other>" for
// anything else. Empty when `root` does not exist.
inline std::map<std::string, std::string> folder_tree(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  if (!fs::exists(fs::symlink_status(root))) return out;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string relative = item.path().lexically_relative(root).generic_string();
    if (item.is_symlink()) {
      out[relative] = "<link>";
    } else if (item.is_directory()) {
      out[relative] = "<dir>";
    } else if (item.is_regular_file()) {
      out[relative] = TempDir::read_file(item.path());
    } else {
      out[relative] = "<other>";
    }
  }
  return out;
}

}  // namespace base::testing
