#pragma once
// project_create_backup: a streamed command that zips a project into the
// backup folder under "<folder name>-<local time>.zip", in the format the GUI
// configuration names. The archive appears only when it is complete: a failed
// or cancelled backup leaves no file behind. With "Exclude VPM Packages from
// backup" the archive leaves out only the locked packages that the user's
// repositories or user packages offer at their locked version, the package
// list of the project page; any other package stays in, since resolving the
// restored project could not install it again.

#include "app/backup/compressor.hpp"
#include "app/commands/command_error.hpp"

namespace quelb::commands {

class Dispatcher;

// Unrecoverable in every case: a file-system failure with its causes, a
// failure writing the archive with its cause, a task or permit failure with
// its own text.
CommandError from_backup_error(const compressor::CompressorError& error);

void register_project_backup(Dispatcher& dispatcher);

}  // namespace quelb::commands
