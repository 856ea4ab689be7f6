/*
 * Runs a Unity executable with a time and output limit and parses the first word it prints as a
 * version. The exit status is judged before the output, so text printed by a failed run is not
 * used.
 */
#include "core/unity_hub/call_unity.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/process.hpp"
#include "base/random.hpp"
#include "base/unicode.hpp"

namespace brumo_vpm::unity_hub {

using base::IoErrorKind;

base::IoResult<version::UnityVersion> call_unity_for_version(const std::filesystem::path& unity,
                                                             std::chrono::milliseconds timeout) {
  // A bare name that no project has: Unity only needs some project path.
  auto project = base::uuid_v4();
  if (!project) return std::unexpected(project.error());
  const std::vector<std::string> args = {"-version",    "-batchmode",   "-quit",  "-noUpm",
                                         "-nographics", "-projectPath", *project, "-logfile"};
  auto ran = base::process::run(
      unity, args, base::process::RunOptions{.timeout = timeout, .output_limit = kUnityVersionOutputLimit});
  if (!ran) return std::unexpected(ran.error());
  if (!ran->success()) {
    return base::io_error(IoErrorKind::InvalidInput,
                          "Unity exists with non zero value: " +
                              base::process::describe(base::process::ExitStatus{ran->exit_code, ran->signal}));
  }
  std::string_view out = ran->out.bytes;
  // Without a space find() gives npos and the whole output is taken. Trimming then removes a line
  // end, so "2022.3.6f1\n" still parses, while output that starts with a space gives an empty
  // word.
  std::string_view word = out.substr(0, out.find(' '));
  // Checked before the word is trimmed and quoted in an error message, so the message holds valid
  // UTF-8.
  if (!base::unicode::is_valid_utf8(word)) return base::io_error(IoErrorKind::InvalidInput, "invalid version");
  std::string_view trimmed = base::unicode::trim_white_space(word);
  auto parsed = version::UnityVersion::parse(trimmed);
  if (!parsed) return base::io_error(IoErrorKind::InvalidInput, fmt::format("invalid version: {}", trimmed));
  return *parsed;
}

}  // namespace brumo_vpm::unity_hub
