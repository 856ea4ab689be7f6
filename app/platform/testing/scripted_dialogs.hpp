#pragma once
// Scripted answers for the native dialogs, for tests that drive the program.
// Built only into quelb_test_hooks.
//
// QUELB_TEST_DIALOG_ANSWERS names a file with one answer per line, used in
// order: a path (for "pick_folders" several, separated by tabs), or "cancel".
// QUELB_TEST_DIALOG_LOG names a file to which each question is appended as
// "<kind>\t<title>" ("pick_file", "pick_folder", "pick_folders", "save_file"). A question without an answer left is answered "cancel".

namespace quelb::platform::testing {

// Installs the provider when QUELB_TEST_DIALOG_ANSWERS is set.
void install_scripted_dialogs_from_environment();

}  // namespace quelb::platform::testing
