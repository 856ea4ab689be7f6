#pragma once
// Operating-system services of the application (app/platform/), each behind
// a small interface: its Linux implementation built and tested (linux/), and
// a seam that tests replace (testing/).
//
// This header: file dialogs for the pickers. The window shell installs the GTK
// file chooser when a display exists; without a window the transport installs
// the choosers of the signed-in pages (app/server/page_dialogs.hpp). Until a
// provider is installed every dialog answers "cancelled". Dialogs are asked
// from command tasks, never from the window's own thread, and block the asking
// task until the user answers.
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
  std::string name;                   // "Unity Package"
  std::vector<std::string> patterns;  // "*.unitypackage"
};

// What a dialog starts with. Every part is optional: an empty start folder
// leaves the dialog where it opens by itself, an empty file name pre-fills
// nothing, no filter shows every file.
struct DialogRequest {
  std::string title{};
  std::filesystem::path start_folder{};
  std::string file_name{};
  std::vector<FileFilter> filters{};
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // nullopt (or no path) when the user cancels.
  virtual std::optional<std::filesystem::path> pick_file(const DialogRequest& request) = 0;
  // The chosen files or folders in the order the dialog gives them.
  virtual std::vector<std::filesystem::path> pick_files(const DialogRequest& request) = 0;
  virtual std::optional<std::filesystem::path> pick_folder(const DialogRequest& request) = 0;
  virtual std::vector<std::filesystem::path> pick_folders(const DialogRequest& request) = 0;
  virtual std::optional<std::filesystem::path> save_file(const DialogRequest& request) = 0;

 protected:
  // A choice of one from a dialog that answers with a list.
  static std::optional<std::filesystem::path> first(std::vector<std::filesystem::path> chosen) {
    if (chosen.empty()) return std::nullopt;
    return std::move(chosen.front());
  }
};

// The installed provider; a provider that cancels everything until one is set.
std::shared_ptr<Dialogs> dialogs();
void set_dialogs(std::shared_ptr<Dialogs> provider);

}  // namespace quelb::platform
