/*
 * Builds Windows command-line text one character at a time, without calling any system function.
 * Both functions count the backslashes directly before the current character, because that run
 * matters when a quote follows.
 */
#include "app/platform/windows_command_line.hpp"

namespace quelb::platform::windows {

void push_cmd_argument(std::string& line, std::string_view argument) {
  line += '"';
  std::size_t backslashes = 0;
  for (const char c : argument) {
    switch (c) {
      case '%':
        // cmd.exe keeps the first percent sign and expands the rest, an empty substring of its cd
        // variable, to nothing.
        line += "%%cd:~,%";
        backslashes = 0;
        break;
      case '"':
        // The run is already in the line, so adding it once more doubles it: a\" becomes a\\"".
        line.append(backslashes, '\\');
        line += "\"\"";
        backslashes = 0;
        break;
      case '\n': backslashes = 0; break;
      case '\\':
        line += c;
        ++backslashes;
        break;
      default:
        line += c;
        backslashes = 0;
        break;
    }
  }
  line += '"';
}

std::string quote_arguments(const std::vector<std::string>& arguments) {
  std::string out;
  for (const auto& argument : arguments) {
    out += '"';
    std::size_t backslashes = 0;
    for (const char c : argument) {
      if (c == '\\') {
        // Backslashes are held back until the next character shows whether they need doubling.
        ++backslashes;
        continue;
      }
      if (c == '"') {
        // Doubles the run and adds one backslash for the quote itself: one backslash before a
        // quote becomes three.
        out.append(2 * backslashes + 1, '\\');
      } else {
        out.append(backslashes, '\\');
      }
      out += c;
      backslashes = 0;
    }
    out.append(2 * backslashes, '\\');
    out += "\" ";
  }
  return out;
}

}  // namespace quelb::platform::windows
