#pragma once
// Asking Unity Hub itself which editors it has installed: the Hub run headless
// with "--", "--headless", "editors", "-i", and its lines of the form
// "<version> , installed at <path>" read back.

#include <chrono>
#include <filesystem>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/io_error.hpp"
#include "core/unity_hub/hub_data.hpp"

namespace brumo_vpm::unity_hub {

// A Hub that has not answered by then is stopped: a hung Hub must not hold up
// everyone waiting for the editor list.
inline constexpr std::chrono::milliseconds kHubTimeout{30'000};

// Runs the Hub with "--", "--headless" and `args` (no shell) and answers its
// standard output. Fails when it cannot be started or does not finish within
// `timeout` or is stopped by `stop` (it is then killed), with InvalidInput "Unity Hub failed to get
// installed unity versions" when it exits otherwise than with 0, and with
// InvalidInput "invalid utf8 from unity hub" when its output is not UTF-8.
base::IoResult<std::string> run_hub_headless(const std::filesystem::path& hub, std::span<const std::string> args,
                                             std::chrono::milliseconds timeout = kHubTimeout,
                                             std::stop_token stop = {});

// The entries of the Hub's "editors -i" output: each line holding
// "installed at", whose text before that starts with a Unity version (up to
// the first space); the path is the rest, white space trimmed. Other lines are
// skipped.
HubEditorList parse_hub_editor_lines(std::string_view output);

base::IoResult<HubEditorList> list_editors_via_hub_command(const std::filesystem::path& hub,
                                                           std::chrono::milliseconds timeout = kHubTimeout,
                                                           std::stop_token stop = {});

}  // namespace brumo_vpm::unity_hub
