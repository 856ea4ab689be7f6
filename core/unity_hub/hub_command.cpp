/*
 * Runs the Hub as a child process and turns what it prints into editor entries, in two separate
 * steps. run_hub_headless yields complete, valid UTF-8 or an error; parse_hub_editor_lines is a
 * pure function on text that skips the lines it cannot use. list_editors_via_hub_command chains
 * them, so its errors come from the run alone, and a successful run without a usable line gives an
 * empty list.
 */
#include "core/unity_hub/hub_command.hpp"

#include <vector>

#include "base/paths.hpp"
#include "base/process.hpp"
#include "base/unicode.hpp"

namespace brumo_vpm::unity_hub {
namespace {

using base::IoErrorKind;

// The text without leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    auto decoded = base::unicode::decode_utf8(text, start);
    if (!decoded || !base::unicode::is_white_space(decoded->code_point)) break;
    start += decoded->length;
  }
  // UTF-8 is walked forward here too: end moves past each character that is not white space, so "a
  // b " ends at 3. An undecodable byte counts as text of length 1, which keeps the loop advancing.
  std::size_t end = start;
  for (std::size_t at = start; at < text.size();) {
    auto decoded = base::unicode::decode_utf8(text, at);
    std::size_t length = decoded ? decoded->length : 1;
    if (!decoded || !base::unicode::is_white_space(decoded->code_point)) end = at + length;
    at += length;
  }
  return text.substr(start, end - start);
}

}  // namespace

base::IoResult<std::string> run_hub_headless(const std::filesystem::path& hub, std::span<const std::string> args,
                                             std::chrono::milliseconds timeout, std::stop_token stop) {
  std::vector<std::string> argv = {"--", "--headless"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto ran = base::process::run(hub, argv, base::process::RunOptions{.timeout = timeout, .stop = std::move(stop)});
  if (!ran) return std::unexpected(ran.error());
  if (!ran->success()) {
    return base::io_error(IoErrorKind::InvalidInput, "Unity Hub failed to get installed unity versions");
  }
  // A cut list would otherwise pass for a complete one, with its last path possibly shortened.
  if (ran->out.truncated) {
    return base::io_error(IoErrorKind::InvalidInput, "Unity Hub printed more than can be read");
  }
  if (!base::unicode::is_valid_utf8(ran->out.bytes)) {
    return base::io_error(IoErrorKind::InvalidInput, "invalid utf8 from unity hub");
  }
  return std::move(ran->out.bytes);
}

HubEditorList parse_hub_editor_lines(std::string_view output) {
  static constexpr std::string_view kInstalledAt = "installed at";
  HubEditorList editors;
  while (!output.empty()) {
    std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    // Without the npos case, end + 1 would wrap to 0 and the last line would be read forever.
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);

    std::size_t marker = line.find(kInstalledAt);
    if (marker == std::string_view::npos) continue;
    std::string_view version_part = line.substr(0, marker);
    // For "2022.3.22f1 , installed at /opt/U" the text before the marker is "2022.3.22f1 , ", and
    // the cut at the first space leaves "2022.3.22f1".
    auto version = version::UnityVersion::parse(version_part.substr(0, version_part.find(' ')));
    if (!version) continue;
    std::string_view path = trim_white_space(line.substr(marker + kInstalledAt.size()));
    editors.push_back(HubEditor{*version, base::paths::from_utf8(path)});
  }
  return editors;
}

base::IoResult<HubEditorList> list_editors_via_hub_command(const std::filesystem::path& hub,
                                                           std::chrono::milliseconds timeout, std::stop_token stop) {
  static const std::vector<std::string> kEditorsInstalled = {"editors", "-i"};
  auto output = run_hub_headless(hub, kEditorsInstalled, timeout, std::move(stop));
  if (!output) return std::unexpected(output.error());
  return parse_hub_editor_lines(*output);
}

}  // namespace brumo_vpm::unity_hub
