/*
 * Builds the system description from two sources, the os-release text and uname, and keeps it for
 * the life of the process. The first call of os_info reads both, takes the pretty name out of the
 * text line by line, and lets describe_os join whatever was found. A source that cannot be read
 * leaves its part absent instead of raising an error.
 */
#include "app/platform/os_info.hpp"

#include <sys/utsname.h>

#include <fstream>
#include <iterator>

#include <fmt/format.h>

namespace quelb::platform {

std::string describe_os(std::optional<std::string_view> pretty_name, std::optional<std::string_view> kernel_release) {
  if (pretty_name && kernel_release) return fmt::format("{} ({})", *pretty_name, *kernel_release);
  if (kernel_release) return fmt::format("Linux {}", *kernel_release);
  if (pretty_name) return std::string(*pretty_name);
  return "Unknown";
}

namespace {

// The value of one assignment after "=": quotes removed, escapes resolved.
std::string unquote(std::string_view value) {
  // Trailing blanks go first, so a closing quote followed by a space or carriage return is still
  // the last character.
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
    value.remove_suffix(1);
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    return std::string(value.substr(1, value.size() - 2));
  }
  bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
  if (quoted) value = value.substr(1, value.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      char next = value[i + 1];
      // Inside double quotes a backslash is dropped only before these four characters: "a\$b"
      // gives a$b, but "a\nb" keeps its backslash. Unquoted, a\nb gives anb.
      if (!quoted || next == '$' || next == '"' || next == '\\' || next == '`') {
        out.push_back(next);
        ++i;
        continue;
      }
    }
    out.push_back(value[i]);
  }
  return out;
}

std::optional<std::string> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // os-release is a few hundred bytes; a larger file is not one.
  std::string text;
  text.resize(64 * 1024);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

std::string compute_os_info() {
  std::optional<std::string> pretty;
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    if (auto text = read_file(path)) {
      pretty = os_release_pretty_name(*text);
      // The first file that opens decides, even if it holds no pretty name.
      break;
    }
  }
  std::optional<std::string> release;
  struct utsname names{};
  if (::uname(&names) == 0 && names.release[0] != '\0') release = names.release;
  return describe_os(pretty, release);
}

}  // namespace

std::optional<std::string> os_release_pretty_name(std::string_view os_release) {
  std::optional<std::string> found;
  while (!os_release.empty()) {
    auto end = os_release.find('\n');
    std::string_view line = os_release.substr(0, end);
    // For a last line without a newline, npos + 1 would wrap to 0 and yield the same line again
    // without end.
    os_release = end == std::string_view::npos ? std::string_view() : os_release.substr(end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    constexpr std::string_view kKey = "PRETTY_NAME=";
    if (!line.starts_with(kKey)) continue;
    found = unquote(line.substr(kKey.size()));  // a later assignment wins, as in a shell
  }
  // An empty last assignment hides an earlier one that had a value.
  if (found && found->empty()) return std::nullopt;
  return found;
}

const std::string& os_info() {
  static const std::string description = compute_os_info();
  return description;
}

}  // namespace quelb::platform
