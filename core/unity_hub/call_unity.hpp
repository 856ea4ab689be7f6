#pragma once
// Learning an editor's Unity version by running it: the executable is started
// (no shell) with "-version -batchmode -quit -noUpm -nographics -projectPath
// <random uuid> -logfile", and the first word of what it prints is the version.

#include <chrono>
#include <filesystem>

#include "base/io_error.hpp"
#include "core/version/unity_version.hpp"

namespace brumo_vpm::unity_hub {

// A program the user picked may be anything; one that never exits must not
// hold the command for ever.
inline constexpr std::chrono::milliseconds kUnityVersionTimeout{120'000};
// More than any version line; the rest of a chatty program's output is dropped.
inline constexpr std::size_t kUnityVersionOutputLimit = 64 * 1024;

// The editor's version. Fails with the OS error when it cannot be started,
// with kind Other when it runs longer than `timeout` (it is then killed and
// reaped), and with InvalidInput "Unity exists with non zero value: exit code:
// N" (or "…: signal N" when a signal ended it), "invalid version" (the first
// word is not UTF-8) or "invalid version: <word>".
base::IoResult<version::UnityVersion> call_unity_for_version(const std::filesystem::path& unity,
                                                             std::chrono::milliseconds timeout = kUnityVersionTimeout);

}  // namespace brumo_vpm::unity_hub
