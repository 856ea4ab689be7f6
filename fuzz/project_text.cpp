// The readers of a Unity project's own texts on arbitrary bytes: the lines of
// ProjectVersion.txt, the revision in parentheses, asset GUIDs, legacy paths
// and the guid line of a .meta file. Nothing crashes, and each answer keeps
// the promise its reader makes.

#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/hex.hpp"
#include "base/paths.hpp"
#include "core/io/environment_io.hpp"
#include "core/unity_project/legacy_assets.hpp"
#include "core/unity_project/project_text.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

using namespace brumo_vpm::unity_project;

using fuzz_support::fail;

// No value is accepted only when the key occurs nowhere in the text, so a key in mid-line or with
// nothing behind it must still give a value, if an empty one.
void check_line_value(std::string_view text) {
  auto value = find_line_value(text, "m_EditorVersion:");
  if (!value) {
    if (text.find("m_EditorVersion:") != std::string_view::npos) fail("a present key gave no value", text);
    return;
  }
  if (value->find_first_of("\r\n") != std::string_view::npos) fail("a value runs past its line", text);
  // An empty value has no front or back to look at. The casts keep bytes above 0x7f from reaching
  // isspace as negative numbers.
  if (!value->empty() && (std::isspace(static_cast<unsigned char>(value->front())) ||
                          std::isspace(static_cast<unsigned char>(value->back())))) {
    fail("a value keeps white space at an end", text);
  }
  if (auto revision = parse_revision(*value); revision && revision->find(')') != std::string_view::npos) {
    fail("a revision holds a closing parenthesis", text);
  }
}

// Lower-casing the input lets "AB" match the "ab" that to_hex gives. As the whole text is
// compared, a GUID accepted with a trailing line end would fail too.
void check_guid(std::string_view text) {
  auto guid = parse_guid_hex(text);
  if (!guid) return;
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (base::to_hex(*guid) != lower) fail("a GUID does not print as its text", text);
}

// Only accepted paths are held to a promise; a refusal ends the check.
void check_legacy_path(std::string_view text) {
  if (!is_safe_assets_or_packages_path(text)) return;
  if (!base::paths::windows::stays_below(text)) fail("a safe legacy path leaves the project", text);
  if (!text.starts_with("Assets") && !text.starts_with("Packages")) fail("a safe legacy path starts elsewhere", text);
}

void check_meta(std::string_view text) {
  // Made once per process and reused for each input. mkdtemp fills in the X's in place, so it
  // needs a writable string.
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "quelb-fuzz-meta-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  {
    // Truncating drops the previous input's bytes, and the enclosing block closes the stream so
    // that the data is flushed before read_meta_guid opens the file.
    std::ofstream out(folder / "a.meta", std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  brumo_vpm::io::ProjectFolderIo io(folder);
  auto guid = read_meta_guid(io, "a.meta");
  // One-way check: a text with "guid: " may still give no GUID.
  if (guid && text.find("guid: ") == std::string_view::npos) fail("a GUID without a guid line", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_line_value(text);
  check_guid(text);
  check_legacy_path(text);
  check_meta(text);
  return 0;
}
