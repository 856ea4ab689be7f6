#pragma once
// The launcher (app/launcher/): `quelb`, what users start, sets the
// allocator's environment and becomes the program beside it.
//
// This header: the two files of the installed program: `quelb`, what users
// start, and the program it starts from the same folder with the allocator
// tuned.

#include <string_view>

namespace quelb::launcher {

inline constexpr std::string_view kLauncherName = "quelb";
inline constexpr std::string_view kProgramName = "quelb_program";

}  // namespace quelb::launcher
