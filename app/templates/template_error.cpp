/*
 * Turns a failed template operation into text by trying the variant's alternatives in turn.
 */
#include "app/templates/template_error.hpp"

#include <fmt/format.h>

#include "base/paths.hpp"

namespace quelb::templates {

std::string TemplateError::to_string() const {
  if (const auto* refused = std::get_if<Refused>(&error)) return refused->message;
  if (const auto* io = std::get_if<base::IoError>(&error)) return io->describe();
  if (const auto* folder = std::get_if<FolderNotCreated>(&error)) {
    return base::IoError::from_errno(folder->error.value(),
                                     fmt::format("failed to create {}", base::paths::to_utf8_lossy(folder->folder)))
        .message();
  }
  // With the other three alternatives handled above, the variant can hold only this one, so
  // std::get finds it.
  return std::get<brumo_vpm::unity_project::ResolvePackageError>(error).to_string();
}

}  // namespace quelb::templates
