#pragma once
// What the tests of a hostile project share: a sentinel outside the project
// that no operation may touch, links planted in the project pointing at it,
// and the check that a refused change names the link. A project's links may
// be read through; nothing is ever written, moved or removed through one.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/io_error.hpp"
#include "base/testing/temp_dir.hpp"

namespace brumo_vpm::io::testing {

// Files and folders outside the project, with what they hold and their modes
// remembered when made: a folder with a file and a sub-folder, a file alone,
// and a name where nothing is (for dangling links).
class Sentinel {
 public:
  static constexpr std::string_view kFolderFile = "precious folder file\n";
  static constexpr std::string_view kFile = "precious file\n";

  explicit Sentinel(std::filesystem::path root) : root_(std::move(root)) {
    write(folder() / "keep.txt", kFolderFile);
    write(folder() / "sub" / "deep.txt", kFolderFile);
    write(file(), kFile);
    remember();
  }

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path folder() const { return root_ / "folder"; }
  std::filesystem::path file() const { return root_ / "file.txt"; }
  std::filesystem::path missing() const { return root_ / "missing"; }

  // Takes what stands now as what must stay.
  void remember() { remembered_ = state(); }

  // Every entry below the root by its path: its mode, then a file's bytes,
  // "<dir>", or a link's target (not followed).
  std::map<std::string, std::string> state() const {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    std::error_code error;
    if (!fs::exists(fs::symlink_status(root_, error))) return out;
    out["."] = describe(root_);
    for (const auto& item : fs::recursive_directory_iterator(root_)) {
      out[item.path().lexically_relative(root_).generic_string()] = describe(item.path());
    }
    return out;
  }

  // Whether everything is byte for byte and mode for mode as remembered.
  ::testing::AssertionResult untouched() const {
    const auto now = state();
    if (now == remembered_) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "the sentinel outside the project changed:";
    for (const auto& [path, was] : remembered_) {
      auto found = now.find(path);
      if (found == now.end()) failure << "\n  " << path << " is gone";
      else if (found->second != was) failure << "\n  " << path << " was " << was << ", is " << found->second;
    }
    for (const auto& [path, is] : now) {
      if (!remembered_.contains(path)) failure << "\n  " << path << " is new: " << is;
    }
    return failure;
  }

 private:
  static void write(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  static std::string describe(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    struct stat status{};
    if (::lstat(path.c_str(), &status) != 0) return "<unreadable>";
    std::string mode = fmt::format("{:o} ", status.st_mode & 07777);
    if (S_ISLNK(status.st_mode)) return mode + "-> " + fs::read_symlink(path).string();
    if (S_ISDIR(status.st_mode)) return mode + "<dir>";
    return mode + base::testing::TempDir::read_file(path);
  }

  std::filesystem::path root_;
  std::map<std::string, std::string> remembered_;
};

// A symbolic link at `at` to `target`, its folders made first; whatever
// stood at `at` is removed.
inline void plant_link(const std::filesystem::path& at, const std::filesystem::path& target) {
  namespace fs = std::filesystem;
  fs::create_directories(at.parent_path());
  fs::remove_all(at);
  fs::create_symlink(target, at);
}

// Moves what stands at `relative` in `project` out to the sentinel's
// "moved/<relative>" and leaves a link to it in its place, so the project
// reads as before; the sentinel then holds it as what must stay.
inline void link_out(const std::filesystem::path& project, std::string_view relative, Sentinel& sentinel) {
  namespace fs = std::filesystem;
  const fs::path outside = sentinel.root() / "moved" / relative;
  fs::create_directories(outside.parent_path());
  fs::rename(project / relative, outside);
  plant_link(project / relative, outside);
  sentinel.remember();
}

// Whether `error` is the refusal of a change through the link at `link` (a
// path relative to the project): it names the link and says what to do.
inline ::testing::AssertionResult refused_for_link(const base::IoError& error, std::string_view link) {
  const std::string text = error.describe();
  const std::string named = fmt::format("\"{}\" in the project ", link);
  if (text.find(named) != std::string::npos && text.find(" is a link") != std::string::npos &&
      text.find("Replace the link with a real folder or file") != std::string::npos) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "not refused for the link " << link << ": " << text;
}

}  // namespace brumo_vpm::io::testing
