#pragma once
// Splitting what an editor prints into lines. Only for the project commands.
//
// Lines end at a line feed; the line feed and one carriage return directly
// before it are removed. A line longer than kMaxLineBytes is cut there and the
// rest of it dropped, so an editor that never prints a line feed cannot make
// the reader hold all of its output.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace quelb::commands {

class UnityOutputLines {
 public:
  static constexpr std::size_t kMaxLineBytes = 64 * 1024;

  explicit UnityOutputLines(std::function<void(std::string_view line)> on_line) : on_line_(std::move(on_line)) {}

  // Any number of bytes; each line completed by them is handed on, in order.
  void feed(std::string_view bytes);
  // The end of the output: the bytes after the last line feed, if any, are
  // handed on as a last line.
  void finish();

 private:
  void end_line();

  std::function<void(std::string_view)> on_line_;
  std::string line_;
  bool cut_ = false;  // the line reached kMaxLineBytes; the rest is dropped
};

// What is sent for one line: the bytes with every invalid UTF-8 sequence
// replaced by U+FFFD, trimmed of White_Space at both ends.
std::string unity_output_progress_text(std::string_view line);

}  // namespace quelb::commands
