#pragma once
// Scripted answers for the native dialogs, for tests that drive the program.
// Built only into quelb_test_hooks.
//
// QUELB_TEST_DIALOG_ANSWERS names a file with one answer per line, used in
// order: a path, or "cancel". A dialog for several files or folders takes its
// paths from one line, separated by tabs. The file is read at every question,
// so answers appended while the program runs are used in turn.
// QUELB_TEST_DIALOG_LOG names a file to which each question is appended as one
// line of tab-separated fields:
//   <kind> <title> <start folder> <file name> <filters>
// where kind is "pick_file", "pick_files", "pick_folder", "pick_folders" or
// "save_file" and the filters are written "<name>:<pattern>[,<pattern>…]",
// separated by ";". A question without an answer left is answered "cancel".

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quelb::platform::testing {

// Installs the provider when QUELB_TEST_DIALOG_ANSWERS is set.
void install_scripted_dialogs_from_environment();

// For one test: the answers the next dialogs give and the questions they were
// asked, kept in `folder`. Ends with the default provider installed again.
class DialogScript {
 public:
  explicit DialogScript(std::filesystem::path folder);
  ~DialogScript();
  DialogScript(const DialogScript&) = delete;
  DialogScript& operator=(const DialogScript&) = delete;

  // One answer a line, as in QUELB_TEST_DIALOG_ANSWERS; forgets the questions so far.
  void answer(std::string_view lines);
  // The questions asked since the last answer(), one log line each.
  std::vector<std::string> questions() const;

 private:
  std::filesystem::path folder_;
};

}  // namespace quelb::platform::testing
