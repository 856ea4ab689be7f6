#pragma once
// What applying a change set needs besides the project: the package installer
// (behind an interface, so the project model does not depend on downloads and
// archives), the files it replaces besides the manifests and the per-package
// install task. How an apply survives a kill: apply_journal.hpp.

#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/io_error.hpp"
#include "core/environment/package_collection.hpp"
#include "core/environment/package_installer.hpp"
#include "core/http/http_client.hpp"
#include "core/io/environment_io.hpp"

namespace brumo_vpm::unity_project {

// Puts one package version into a folder of a project. The implementation
// holds what the installation needs besides the project (the data folder's
// file access, the download client).
class PackageInstaller {
 public:
  virtual ~PackageInstaller() = default;
  // Fills `target` (relative to the project, not existing yet) with the
  // package. Installations of one apply run at once and share `abort`, which
  // is stopped once one of them failed: the others should stop at once
  // ("Aborted", kind Interrupted), downloads and extractions under way included.
  virtual base::IoResult<void> install_package(const io::EnvironmentIo& project,
                                               const environment::PackageInfo& package,
                                               const std::filesystem::path& target, std::stop_token abort) const = 0;
};

// The environment's installer: the download cache in the data folder, the
// download client (none offline) and archive extraction.
class EnvironmentPackageInstaller final : public PackageInstaller {
 public:
  // Both must outlive the installer; `http` may be null. A stop requested on
  // `stop` (the command's: the program is ending, or the user cancelled)
  // aborts every installation as a failed one does. `report`, if given,
  // hears how far each installation got.
  EnvironmentPackageInstaller(const io::EnvironmentIo& environment, const http::HttpClient* http,
                              std::stop_token stop = {}, environment::package_installer::InstallReporter report = {})
      : environment_(environment), http_(http), stop_(std::move(stop)), report_(std::move(report)) {}

  base::IoResult<void> install_package(const io::EnvironmentIo& project, const environment::PackageInfo& package,
                                       const std::filesystem::path& target, std::stop_token abort) const override;

 private:
  const io::EnvironmentIo& environment_;
  const http::HttpClient* http_;
  std::stop_token stop_;
  environment::package_installer::InstallReporter report_;
};

// A file of the project that an apply replaces whole, besides the manifests
// (a migration's settings): staged with them and swapped in with them.
struct ReplacedFile {
  std::filesystem::path path;  // relative to the project
  std::string text;
};

// The first error of several concurrent tasks; later ones are dropped.
class FirstError {
 public:
  // True when this error is the one kept.
  bool offer(base::IoError error);
  std::optional<base::IoError> take();

 private:
  std::mutex mutex_;
  std::optional<base::IoError> error_;
};

// Installs one package into `base_folder`/<name>. A failure goes to
// `first_error` and stops `abort`; the task itself always finishes normally so
// the apply can wait for all of them.
void install_package_task(const PackageInstaller& installer, const io::EnvironmentIo& project,
                          const environment::PackageInfo& package, const std::filesystem::path& base_folder,
                          FirstError& first_error, std::stop_source& abort);

}  // namespace brumo_vpm::unity_project
