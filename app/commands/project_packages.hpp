#pragma once
// The project page's package commands: the project's details, the four change
// requests (install, remove, reinstall, resolve), applying or clearing the
// change set they stored, and the two package migrations.
//
// A change request only reads the project: it stores its change set, tied to
// the project's folder, in the ChangesState under a new version and answers
// it. The front end shows it, and on confirmation hands back the folder and
// the version; the apply takes the set out (whatever the outcome, it is
// gone) and carries it out only when both match.

#include <string_view>

namespace brumo_vpm::io {
class DefaultEnvironmentIo;
}

namespace quelb::commands {

class Dispatcher;

// Sets LastModified of the project's record in the peer's database to now. A
// project without a record is left alone; a failure is written as one line
// to standard error and never fails the caller, whose change is made anyway.
void update_project_last_modified(const brumo_vpm::io::DefaultEnvironmentIo& io, std::string_view project_path);

void register_project_packages(Dispatcher& dispatcher);

}  // namespace quelb::commands
