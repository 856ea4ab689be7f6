#include "app/commands/project_unity_output.hpp"

#include "base/unicode.hpp"

namespace quelb::commands {

void UnityOutputLines::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    std::string_view part = bytes.substr(0, end);
    if (!cut_) {
      const std::size_t room = kMaxLineBytes - line_.size();
      if (part.size() > room) {
        part = part.substr(0, room);
        cut_ = true;
      }
      line_.append(part);
    }
    if (end == std::string_view::npos) return;
    end_line();
    bytes.remove_prefix(end + 1);
  }
}

void UnityOutputLines::finish() {
  if (!line_.empty() || cut_) end_line();
}

void UnityOutputLines::end_line() {
  // A carriage return belongs to the line end only when nothing was cut away
  // between it and the line feed.
  if (!cut_ && line_.ends_with('\r')) line_.pop_back();
  on_line_(line_);
  line_.clear();
  cut_ = false;
}

std::string unity_output_progress_text(std::string_view line) {
  return std::string(base::unicode::trim_white_space(base::unicode::utf8_lossy(line)));
}

}  // namespace quelb::commands
