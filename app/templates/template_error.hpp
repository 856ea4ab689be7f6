#pragma once
// What a template operation or a project creation answers when it fails. The
// command layer turns it into the front end's error: a refusal is shown as it
// is written, a file operation's error with its causes, a folder for new
// projects that could not be made as a translated message, and dependencies
// that no repository offers as the dialog that offers to add repositories.

#include <filesystem>
#include <string>
#include <system_error>
#include <variant>

#include "base/io_error.hpp"
#include "core/unity_project/errors.hpp"

namespace quelb::templates {

struct TemplateError {
  // The user's request cannot be done, in words meant for the user
  // ("Bad Unity Version (unparsable)").
  struct Refused {
    std::string message;
  };
  // The folder the new project goes in could not be created.
  struct FolderNotCreated {
    std::filesystem::path folder;
    std::error_code error;
  };
  std::variant<Refused, base::IoError, FolderNotCreated, brumo_vpm::unity_project::ResolvePackageError> error;

  static TemplateError refused(std::string message) { return {Refused{std::move(message)}}; }

  // The refusal, the I/O error with its causes, the folder with the OS error's
  // text, or the resolution's error.
  std::string to_string() const;
};

}  // namespace quelb::templates
