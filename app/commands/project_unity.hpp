#pragma once
// A project's Unity launch settings (the editor kept for it and its own
// command-line arguments, in its record of the peer's database), opening a
// project in Unity, and running Unity on a project for a migration.

#include <string_view>

namespace quelb::commands {

class Dispatcher;

inline constexpr std::string_view kProjectCommandsTarget = "QUELB::commands::project";
// Each line the editor prints during a migration is logged here at Debug.
inline constexpr std::string_view kUnityOutputTarget = "brumo_gui::unity";

// Whether a Unity editor holds the project's Temp/UnityLockFile. A missing or
// unreadable lock file means no.
bool is_unity_running_on_project(std::string_view project_path);

void register_project_unity(Dispatcher& dispatcher);

}  // namespace quelb::commands
