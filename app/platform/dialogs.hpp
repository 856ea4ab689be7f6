#pragma once
// Native file dialogs for the pickers. The window shell installs the GTK file
// chooser when a display exists; without one every dialog answers "cancelled".
// Dialogs are asked from command tasks, never from the window's own thread,
// and block the asking task until the user answers.
//
// Tests drive the pickers through a scripted provider that exists only in the
// test-hooks build of the program (quelb_test_hooks), never in `quelb`.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quelb::platform {

struct FileFilter {
  std::string name;                   // "Unity package"
  std::vector<std::string> patterns;  // "*.unitypackage"
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // nullopt when the user cancels.
  virtual std::optional<std::filesystem::path> pick_file(const std::string& title,
                                                         const std::vector<FileFilter>& filters) = 0;
  virtual std::optional<std::filesystem::path> pick_folder(const std::string& title) = 0;
  // Several folders at once; nullopt when the user cancels. A provider that
  // can only pick one folder answers that one.
  virtual std::optional<std::vector<std::filesystem::path>> pick_folders(const std::string& title);
  virtual std::optional<std::filesystem::path> save_file(const std::string& title, const std::string& file_name,
                                                         const std::vector<FileFilter>& filters) = 0;
};

// The installed provider; a provider that cancels everything until one is set.
std::shared_ptr<Dialogs> dialogs();
void set_dialogs(std::shared_ptr<Dialogs> provider);

}  // namespace quelb::platform
