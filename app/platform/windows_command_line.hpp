#pragma once
// Quoting for Windows command lines, kept as pure text rules so they are
// tested on every platform.

#include <string>
#include <string_view>
#include <vector>

namespace quelb::platform::windows {

// Appends `argument` in double quotes for a line that cmd.exe runs ("start"
// of Unity through "cmd.exe /E:ON /V:OFF /d /c start /b"): "%" becomes
// "%%cd:~,%" so no variable is expanded, a double quote is written as two
// after doubling the backslashes right before it, a line feed is dropped.
// Trailing backslashes are not doubled. Adds no separator.
void push_cmd_argument(std::string& line, std::string_view argument);

// The parameter string of a program started by the shell: every argument in
// double quotes followed by one blank, with the usual backslash rules (a run
// of n backslashes before a quote, or at the end, becomes 2n).
std::string quote_arguments(const std::vector<std::string>& arguments);

}  // namespace quelb::platform::windows
