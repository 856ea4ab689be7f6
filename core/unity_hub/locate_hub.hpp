#pragma once
// Finding the Unity Hub executable: the path the user configured in the
// settings when it still names a file, else the first existing one of the
// places Unity Hub is installed, which is then kept in the settings.
//
// On Linux those places are the user's Flatpak export
// (${XDG_DATA_HOME:-$HOME/.local/share}/flatpak/exports/bin/com.unity.UnityHub),
// the system's one (/var/lib/flatpak/exports/bin/com.unity.UnityHub) and the
// classic install (/opt/unityhub/unityhub), in that order.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/environment/vpm_settings.hpp"
#include "core/io/environment_io.hpp"

namespace brumo_vpm::unity_hub {

// The install places from the environment as it is now. Read on every
// lookup: the data folder may move during a run (and does in tests).
std::vector<std::filesystem::path> unity_hub_candidates_from_environment();

// pathToUnityHub when it names a file; else the first candidate that is a file,
// stored as pathToUnityHub (in memory: the caller saves the settings). None when
// nothing is found; the settings then stay as they were.
std::optional<std::string> find_unity_hub(environment::VpmSettings& settings, const io::EnvironmentIo& io,
                                          std::span<const std::filesystem::path> candidates);
// With the install places of the environment as it is now.
std::optional<std::string> find_unity_hub(environment::VpmSettings& settings, const io::EnvironmentIo& io);

}  // namespace brumo_vpm::unity_hub
