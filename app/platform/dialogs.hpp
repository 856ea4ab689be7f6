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
// task until the user answers; the dispatcher runs those commands apart from
// its worker pool (RunMode::Dialog), so a dialog waiting for a person holds
// none of its workers.
//
// What a dialog answers is checked where the program receives it, whoever
// drew the dialog: dialogs() hands out the installed provider behind a check
// that takes as a file only a regular file of the dialog's file types, as a
// folder only a folder, and as a place to save only a regular file or a free
// name in a folder. A FIFO, a device or a file of another type never reaches
// a command, however it was chosen (typed, pasted, a link). Providers check
// with the same rule while their dialog is still open, so the user hears why
// (check_choice); an answer that fails the check all the same is taken as a
// cancel and logged.
//
// Tests drive the pickers through a scripted provider that exists only in the
// test-hooks build of the program (quelb_test_hooks), never in `quelb`.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelb::platform {

struct FileFilter {
  std::string name;                   // "Unity Package"
  std::vector<std::string> patterns;  // "*.unitypackage"
};

// What a dialog starts with. Every part is optional: an empty title leaves
// the title of the dialog's kind, an empty start folder leaves the dialog
// where it opens by itself, an empty file name pre-fills nothing, no filter
// shows every file.
struct DialogRequest {
  std::string title{};
  std::filesystem::path start_folder{};
  std::string file_name{};
  std::vector<FileFilter> filters{};
};

enum class DialogKind { PickFile, PickFiles, PickFolder, PickFolders, SaveFile };

// "pick_file", "pick_files", "pick_folder", "pick_folders", "save_file"
std::string_view to_string(DialogKind kind);
bool chooses_several(DialogKind kind);
bool chooses_folders(DialogKind kind);

// The title a dialog shows: the request's, else the one of its kind, which
// is the front end's English text for the same kind of chooser.
std::string dialog_title(DialogKind kind, const DialogRequest& request);

// Whether a file name fits a pattern: "*" any run of characters, "?" one
// character, the rest as it is in any ASCII letter case ("*.unitypackage"
// takes "Tool.UNITYPACKAGE").
bool fits_pattern(std::string_view name, std::string_view pattern);
// Whether it fits some pattern of some filter; with no filter every name fits.
bool fits_filters(std::string_view name, std::span<const FileFilter> filters);

// Why a choice cannot answer a dialog.
enum class Refusal {
  NoChoice,          // nothing in a list of choices
  OneOnly,           // several where one is asked for
  NotAbsolute,       // not a whole path (or a path with a NUL in it)
  NotFound,          // nothing there, or a folder on the way missing
  NotAFolder,        // a file where a folder is asked for
  NotAFile,          // a folder where a file is asked for
  NotARegularFile,   // a FIFO, a device, a socket
  NotOfTheFileType,  // a file the dialog's filters leave out
  Denied,            // no permission to look
  Failed,            // any other failure to look
};

// "no-choice", "one-only", "not-absolute", "not-found", "not-a-folder",
// "not-a-file", "not-a-regular-file", "not-of-the-file-type", "denied",
// "failed": the codes the page's chooser is told (app/server/protocol.hpp).
std::string_view to_string(Refusal refusal);
// What the page's chooser says of it, in English, for a dialog that says why
// it stays open.
std::string_view refusal_text(Refusal refusal);

// Why `chosen` cannot answer a dialog of `kind` asked with `request`, or
// nothing when every path can. Links are followed: choosing one was
// deliberate. A cancel is no choice to check.
std::optional<Refusal> check_choice(DialogKind kind, const DialogRequest& request,
                                    std::span<const std::filesystem::path> chosen);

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

// The installed provider behind the check of its answers; a provider that
// cancels everything until one is set.
std::shared_ptr<Dialogs> dialogs();
void set_dialogs(std::shared_ptr<Dialogs> provider);

}  // namespace quelb::platform
